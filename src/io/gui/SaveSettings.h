#pragma once
// The save settings a user confirmed in the parameters preview dialog, kept
// between runs, so that a JPEG quality chosen once is the quality of every
// later save: one small JSON file, $XDG_CONFIG_HOME/pagora/save-settings.json
// (~/.config when XDG_CONFIG_HOME is unset), whose keys are the record's
// field names.
//
// Remembering is never a reason to fail: a missing, unreadable or damaged
// file, and any value out of its field's range, leave the record's own
// values; a file that cannot be written is left as it was.

#include "io/PreviewRender.h"

#include <string>

// The file's full name.
std::string SaveSettingsFile();

// Applies every setting the file holds to Params; gives how many it took.
int LoadSaveSettings(TIOParamsVals& Params);

// Writes the fields that the page's OK sets, as Params holds them now, into
// the file, keeping what it holds for the other pages. The file is replaced
// in one step (a link's regular target is replaced in its place); a name that
// is, or links to, anything but a regular file is not written. False when
// nothing was written.
bool StoreSaveSettings(TPreviewPage Page, const TIOParamsVals& Params);

// Whether a PDF save makes its text searchable, and the language its text
// is recognised in (Tesseract's name, "eng"), kept in the same file.
struct TPdfTextChoice {
    bool Searchable = false;
    std::string Language;
};
TPdfTextChoice LoadPdfTextChoice();
bool StorePdfTextChoice(const TPdfTextChoice& Choice);
