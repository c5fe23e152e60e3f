/*
 * Maps the few settings the source's dialog offers (mode, resolution, paper and document source)
 * onto one SANE device's options, reads them back, and sets any option by name. Find turns a SANE
 * option name into an index, Descriptor and Active check that index, and Words lists what its
 * constraint allows. Get, Number, Set and SetNumber read and write values, and the dialog-level
 * calls are built from these. Only the handle is kept, so a mode change that alters another
 * option's constraint is seen at the next call. Failures come back as text, and empty means done.
 */
#include "SaneOptions.h"

#include <sane/saneopts.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// SetPaper compares the requested name against this by content, and for this name it takes each
// corner's full range instead of a paper size.
const char* const TSaneOptions::kWholeArea = "Whole area";

namespace {

struct Paper {
    const char* name;
    double width, height; // mm
};
// Sizes are in millimetres and are measured from the minimum of each corner's range; they are used
// only when the device measures its area in millimetres.
constexpr Paper kPapers[] = {{"A4", 210.0, 297.0}, {"Letter", 215.9, 279.4}};

// Only the text is lowered, so the word must already be lower case; "ADF Front" contains "adf".
bool Contains(const std::string& text, const char* word) {
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

// Compares whole strings, ignoring case: "color" matches "Color", but "Color" does not match
// "Colour".
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Finds the device's word for one of the dialog's modes.
std::string DeviceMode(const std::vector<std::string>& words, const std::string& mode) {
    // An exact match, ignoring case, is taken before any hint, so words {"Color", "Gray"} give
    // "Gray" for "Gray".
    for (const std::string& w : words)
        if (Same(w, mode)) return w;
    // Each hint is tried against every word before the next hint. For Lineart, words {"Black &
    // White", "Binary"} give "Binary", because "binary" is tried before "black".
    const char* const* hints = nullptr;
    static const char* const color[] = {"color", "colour", nullptr};
    static const char* const gray[] = {"gray", "grey", nullptr};
    static const char* const lineart[] = {"lineart", "binary", "black", nullptr};
    if (mode == "Color") hints = color;
    else if (mode == "Gray") hints = gray;
    else if (mode == "Lineart") hints = lineart;
    // A name other than the dialog's three that no device word matches exactly gives empty.
    if (!hints) return std::string();
    for (const char* const* h = hints; *h; ++h)
        for (const std::string& w : words)
            if (Contains(w, *h)) return w;
    return std::string();
}

// Used in error texts; an empty list gives an empty string.
std::string Choices(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

} // namespace

// Option 0 holds the option count, so the search starts at 1 and stops at the first null
// descriptor. The result is -1 when the name is absent, and the lookup is repeated on every call.
int TSaneOptions::Find(const char* Name) {
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(FHandle, i);
        if (!d) return -1;
        if (d->name && std::strcmp(d->name, Name) == 0) return i;
    }
}

// Zero and Find's -1 both give null, so a missing option flows through every reader as "no
// option".
const SANE_Option_Descriptor* TSaneOptions::Descriptor(int Index) {
    return Index > 0 ? sane_get_option_descriptor(FHandle, Index) : nullptr;
}

// An option that exists but is inactive, or that software cannot set, counts as not settable.
bool TSaneOptions::Active(int Index) {
    const SANE_Option_Descriptor* d = Descriptor(Index);
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

// A string list ends at a null entry, while a word list keeps its count in element 0. Fixed values
// are rounded: the fixed word 9830400 (150.0) gives "150". Other constraints give an empty list.
std::vector<std::string> TSaneOptions::Words(int Index) {
    std::vector<std::string> words;
    const SANE_Option_Descriptor* d = Descriptor(Index);
    if (!d) return words;
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (int i = 0; d->constraint.string_list[i]; ++i) words.push_back(d->constraint.string_list[i]);
    else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list)
        for (int i = 1; i <= d->constraint.word_list[0]; ++i) {
            const SANE_Word w = d->constraint.word_list[i];
            words.push_back(std::to_string(d->type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(w))) : w));
        }
    return words;
}

std::string TSaneOptions::Get(int Index) {
    const SANE_Option_Descriptor* d = Descriptor(Index);
    if (!d || d->size <= 0) return std::string();
    // One byte beyond the option's size keeps a string that fills the whole size null-terminated.
    std::vector<char> value(size_t(d->size) + 1, '\0');
    if (sane_control_option(FHandle, Index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return std::string();
    // Only the first word of a numeric option is read. A fixed 300 comes back as "300.000000", and
    // a missing option or a failed read gives empty.
    if (d->type == SANE_TYPE_STRING) return std::string(value.data());
    SANE_Word w;
    std::memcpy(&w, value.data(), sizeof w);
    if (d->type == SANE_TYPE_FIXED) return std::to_string(SANE_UNFIX(w));
    return std::to_string(w);
}

double TSaneOptions::Number(int Index) {
    const SANE_Option_Descriptor* d = Descriptor(Index);
    if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < SANE_Int(sizeof(SANE_Word)))
        return 0;
    // The buffer holds the whole value, since the backend writes the full size for an array
    // option; only element 0 is returned. A missing or non-numeric option, or a failed read, gives
    // 0, which looks the same as a real 0.
    std::vector<SANE_Word> value(size_t(d->size) / sizeof(SANE_Word) + 1);
    if (sane_control_option(FHandle, Index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return 0;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(value[0]) : double(value[0]);
}

std::string TSaneOptions::SetNumber(int Index, double Value) {
    const SANE_Option_Descriptor* d = Descriptor(Index);
    if (!d) return "no such option";
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // A word holds any 32-bit integer, or a fixed-point number of 16 bits
    // each side of the point; converted as SANE_FIX does, so that the limits
    // the device states compare as the device compares them.
    const SANE_Range* range = d->constraint_type == SANE_CONSTRAINT_RANGE ? d->constraint.range : nullptr;
    auto outOfRange = [&] {
        auto text = [fixed](SANE_Word v) {
            char buf[32];
            if (fixed) std::snprintf(buf, sizeof buf, "%.4f", SANE_UNFIX(v));
            else std::snprintf(buf, sizeof buf, "%d", int(v));
            return std::string(buf);
        };
        // Without a range constraint, the message quotes the full 32-bit span.
        return "the value is out of range (" + text(range ? range->min : INT32_MIN) + " to " +
               text(range ? range->max : INT32_MAX) + ")";
    };
    // A fixed value is scaled but not rounded, so the cast truncates toward zero: 0.5 becomes
    // 32768. An integer is rounded first: 2.5 becomes 3. The bounds test keeps the cast within the
    // word's range.
    const double scaled = fixed ? Value * 65536.0 : std::round(Value);
    if (!std::isfinite(scaled) || scaled < double(INT32_MIN) || scaled >= double(INT32_MAX) + 1.0) return outOfRange();
    const SANE_Word w = SANE_Word(scaled);
    if (range) {
        if (w < range->min || w > range->max) return outOfRange();
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word* list = d->constraint.word_list;
        bool listed = false;
        // List entries start at index 1, and the comparison is made in the option's own units,
        // fixed or integer.
        for (int i = 1; i <= list[0]; ++i) listed = listed || list[i] == w;
        if (!listed) return "the value is not one the device offers (" + Choices(Words(Index)) + ")";
    }
    // Every element of an array option gets the same value, and at least one word is always sent;
    // a size of 12 bytes gives three words.
    std::vector<SANE_Word> value(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)), w);
    // Info is passed as null, so the backend's report that it rounded or adjusted the value is not
    // read.
    const SANE_Status status = sane_control_option(FHandle, Index, SANE_ACTION_SET_VALUE, value.data(), nullptr);
    return status == SANE_STATUS_GOOD ? std::string() : sane_strstatus(status);
}

std::string TSaneOptions::Set(int Index, const std::string& Value) {
    const SANE_Option_Descriptor* d = Descriptor(Index);
    if (!d) return "no such option";
    if (!Active(Index)) return "the option cannot be set now";
    switch (d->type) {
    case SANE_TYPE_BOOL: {
        SANE_Bool b;
        // Words are matched ignoring case, but "1" and "0" must match exactly.
        if (Same(Value, "yes") || Same(Value, "true") || Value == "1") b = SANE_TRUE;
        else if (Same(Value, "no") || Same(Value, "false") || Value == "0") b = SANE_FALSE;
        else return "'" + Value + "' is not yes or no";
        const SANE_Status status = sane_control_option(FHandle, Index, SANE_ACTION_SET_VALUE, &b, nullptr);
        return status == SANE_STATUS_GOOD ? std::string() : sane_strstatus(status);
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        char* end = nullptr;
        const double v = std::strtod(Value.c_str(), &end);
        // The whole text must parse: "300dpi" is refused, and so is an empty value, because end
        // then points at the terminating null.
        if (Value.empty() || !end || *end) return "'" + Value + "' is not a number";
        return SetNumber(Index, v);
    }
    case SANE_TYPE_STRING: {
        std::string chosen = Value;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            const std::vector<std::string> words = Words(Index);
            // The match ignores case, but the device's own spelling is what gets sent.
            auto it = std::find_if(words.begin(), words.end(), [&](const std::string& w) { return Same(w, Value); });
            if (it == words.end()) return "'" + Value + "' is not one of " + Choices(words);
            chosen = *it;
        }
        // The device reads and writes exactly its option's size: a longer
        // value would run past the buffer it hands the backend.
        const size_t size = size_t(std::max<SANE_Int>(d->size, 1));
        // The message quotes at most the first 20 characters of the value.
        if (chosen.size() >= size)
            return "'" + chosen.substr(0, 20) + (chosen.size() > 20 ? "...'" : "'") + " is " +
                   std::to_string(chosen.size()) + " characters long; the option takes at most " +
                   std::to_string(size - 1);
        std::vector<char> value(size, '\0');
        std::memcpy(value.data(), chosen.c_str(), chosen.size());
        const SANE_Status status = sane_control_option(FHandle, Index, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return status == SANE_STATUS_GOOD ? std::string() : sane_strstatus(status);
    }
    // Reached by button, group and other types that carry no value.
    default: return "the option takes no value";
    }
}

// The result is ordered Color, Gray, Lineart. Lineart is offered when the device has a word for
// it, or when it has a gray mode and lists a bit depth of "1". With no mode option, no modes are
// offered.
std::vector<std::string> TSaneOptions::Modes() {
    const int mode = Find(SANE_NAME_SCAN_MODE);
    const std::vector<std::string> words = Words(mode);
    std::vector<std::string> modes;
    for (const char* m : {"Color", "Gray"})
        if (!DeviceMode(words, m).empty()) modes.push_back(m);
    const std::vector<std::string> depths = Words(Find(SANE_NAME_BIT_DEPTH));
    if (!DeviceMode(words, "Lineart").empty() ||
        (!DeviceMode(words, "Gray").empty() && std::find(depths.begin(), depths.end(), "1") != depths.end()))
        modes.push_back("Lineart");
    return modes;
}

std::string TSaneOptions::Mode() {
    const int mode = Find(SANE_NAME_SCAN_MODE);
    const std::string value = Get(mode);
    const std::vector<std::string> words = Words(mode);
    // The empty check keeps a device with no line-art word from matching an empty current value
    // here.
    if (!DeviceMode(words, "Lineart").empty() && Same(value, DeviceMode(words, "Lineart"))) return "Lineart";
    if (Same(value, DeviceMode(words, "Gray"))) {
        const int depth = Find(SANE_NAME_BIT_DEPTH);
        // Gray at one bit per sample reads back as Lineart, the mirror of SetMode's grey line art.
        // A device word that matches none of the three is returned as it stands.
        return Active(depth) && std::lround(Number(depth)) == 1 ? "Lineart" : "Gray";
    }
    return Same(value, DeviceMode(words, "Color")) ? "Color" : value;
}

std::string TSaneOptions::SetMode(const std::string& Value) {
    const int mode = Find(SANE_NAME_SCAN_MODE);
    if (mode < 0) return "the scanner has no mode";
    const std::vector<std::string> words = Words(mode);
    std::string word = DeviceMode(words, Value);
    // Without a line-art mode, line art is grey at one bit per sample.
    const bool greyLineart = Value == "Lineart" && (word.empty() || Same(word, DeviceMode(words, "Gray")));
    if (greyLineart) word = DeviceMode(words, "Gray");
    if (word.empty()) return "'" + Value + "' is not one of " + Choices(words);
    std::string error = Set(mode, word);
    if (!error.empty()) return error;
    // The depth is looked up only after the mode is set, because a mode change can make it active
    // or change its list.
    const int depth = Find(SANE_NAME_BIT_DEPTH);
    if (Active(depth)) {
        const std::vector<std::string> depths = Words(depth);
        // Any mode other than grey line art asks for 8 bits, and the depth is left alone when 8 is
        // not listed. Grey line art without a listed "1" fails after the mode has already been
        // changed.
        const std::string wanted = greyLineart ? "1" : "8";
        if (std::find(depths.begin(), depths.end(), wanted) != depths.end()) error = Set(depth, wanted);
        else if (greyLineart) error = "the scanner has no line art";
    }
    return error;
}

std::vector<int> TSaneOptions::Resolutions() {
    const SANE_Option_Descriptor* d = Descriptor(Find(SANE_NAME_SCAN_RESOLUTION));
    std::vector<int> values;
    if (!d) return values;
    // A word list gives exactly the device's values. A range gives the common values inside it,
    // ignoring the range's step: 75 to 1200 gives 75, 100, 150, 200, 300, 400, 600 and 1200. Any
    // other constraint gives none.
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (const std::string& w : Words(Find(SANE_NAME_SCAN_RESOLUTION))) values.push_back(std::atoi(w.c_str()));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        const double lo = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(r->min) : r->min;
        const double hi = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(r->max) : r->max;
        for (int v : {50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400, 4800})
            if (v >= lo && v <= hi) values.push_back(v);
    }
    return values;
}

int TSaneOptions::Resolution() {
    // A missing resolution option gives 0.
    return int(std::lround(Number(Find(SANE_NAME_SCAN_RESOLUTION))));
}

std::string TSaneOptions::SetResolution(int Dpi) {
    const int index = Find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0) return "the scanner has no resolution";
    // Going through Set applies the active check and the range or list check.
    return Set(index, std::to_string(Dpi));
}

std::vector<std::string> TSaneOptions::Papers() {
    std::vector<std::string> papers;
    const SANE_Option_Descriptor* d = Descriptor(Find(SANE_NAME_SCAN_BR_X));
    // A4 and Letter are offered only when the bottom-right x is measured in millimetres. The whole
    // area is offered whenever that option exists, and without it the list is empty.
    if (d && d->unit == SANE_UNIT_MM) papers = {"A4", "Letter"};
    if (d) papers.push_back(kWholeArea);
    return papers;
}

std::string TSaneOptions::SetPaper(const std::string& Value) {
    const int tlx = Find(SANE_NAME_SCAN_TL_X), tly = Find(SANE_NAME_SCAN_TL_Y);
    const int brx = Find(SANE_NAME_SCAN_BR_X), bry = Find(SANE_NAME_SCAN_BR_Y);
    const SANE_Option_Descriptor* dx = Descriptor(brx);
    const SANE_Option_Descriptor* dy = Descriptor(bry);
    if (!dx || !dy || dx->constraint_type != SANE_CONSTRAINT_RANGE || dy->constraint_type != SANE_CONSTRAINT_RANGE)
        return "the scanner has no scan area";
    auto limit = [](const SANE_Option_Descriptor* d, bool max) {
        const SANE_Word w = max ? d->constraint.range->max : d->constraint.range->min;
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
    };
    double width = limit(dx, true), height = limit(dy, true);
    if (Value != kWholeArea) {
        auto it = std::find_if(std::begin(kPapers), std::end(kPapers), [&](const Paper& p) { return Same(Value, p.name); });
        if (it == std::end(kPapers)) return "'" + Value + "' is not one of A4, Letter, " + kWholeArea;
        if (dx->unit != SANE_UNIT_MM) return "the scanner does not measure its area in millimetres";
        // A device smaller than the paper scans what it can.
        width = std::min(width, limit(dx, false) + it->width);
        height = std::min(height, limit(dy, false) + it->height);
    }
    std::string error;
    // The top-left corner is set to each range's minimum, and is skipped when it is absent or
    // inactive. The first error stops the remaining steps, and the options already set stay
    // changed.
    if (tlx > 0 && Active(tlx)) error = SetNumber(tlx, limit(dx, false));
    if (error.empty() && tly > 0 && Active(tly)) error = SetNumber(tly, limit(dy, false));
    if (error.empty()) error = SetNumber(brx, width);
    if (error.empty()) error = SetNumber(bry, height);
    return error;
}

std::vector<std::string> TSaneOptions::DocumentSources() {
    const int index = Find(SANE_NAME_SCAN_SOURCE);
    // An inactive or missing source option gives an empty list.
    return Active(index) ? Words(index) : std::vector<std::string>();
}

std::string TSaneOptions::DocumentSource() {
    return Get(Find(SANE_NAME_SCAN_SOURCE));
}

std::string TSaneOptions::SetDocumentSource(const std::string& Value) {
    const int index = Find(SANE_NAME_SCAN_SOURCE);
    if (index < 0) return "the scanner has no document source";
    return Set(index, Value);
}

// Matching ignores case, and "flatbed" anywhere in the name rules out a feeder: "ADF Duplex"
// counts as a feeder, while "Flatbed" and an empty name do not.
bool TSaneOptions::Feeder() {
    const std::string source = DocumentSource();
    return !Contains(source, "flatbed") &&
           (Contains(source, "adf") || Contains(source, "feeder") || Contains(source, "duplex"));
}

std::string TSaneOptions::SetOption(const std::string& Name, const std::string& Value) {
    // Only the dialog's three names are sent through SetMode's line-art mapping; any other value
    // for "mode" is set as it is given.
    if (Name == SANE_NAME_SCAN_MODE && (Value == "Color" || Value == "Gray" || Value == "Lineart"))
        return SetMode(Value);
    const int index = Find(Name.c_str());
    if (index < 0) return "the scanner has no option '" + Name + "'";
    const std::string error = Set(index, Value);
    // The option's name is put in front of the error, so a failure can be traced to the option it
    // came from.
    return error.empty() ? error : Name + ": " + error;
}

// The general resolution serves both directions unless separate x and y options are active. If
// neither kind of option exists, the result is 0 for both.
std::pair<double, double> TSaneOptions::Dpi() {
    double dpiX = Number(Find(SANE_NAME_SCAN_RESOLUTION)), dpiY = dpiX;
    const int x = Find(SANE_NAME_SCAN_X_RESOLUTION), y = Find(SANE_NAME_SCAN_Y_RESOLUTION);
    if (Active(x)) dpiX = Number(x);
    if (Active(y)) dpiY = Number(y);
    return {dpiX, dpiY};
}
