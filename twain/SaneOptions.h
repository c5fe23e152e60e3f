#pragma once
// The option vocabulary of one open SANE device: what its options are
// called, what values their constraints allow, and how the few settings the
// source's dialog offers (mode, resolution, paper, document source) map onto
// them, read and set. It makes no thread safe: every call is made with the
// SANE lock held, and never while a page is read (TSaneDevice sees to both).

#include <sane/sane.h>

#include <string>
#include <utility>
#include <vector>

class TSaneOptions {
public:
    explicit TSaneOptions(SANE_Handle Handle) : FHandle(Handle) {}

    // What the dialog offers, as the device has it. Modes are "Color",
    // "Gray" and "Lineart"; papers "A4", "Letter" and kWholeArea.
    std::vector<std::string> Modes();
    std::vector<int> Resolutions();
    std::vector<std::string> Papers();
    std::vector<std::string> DocumentSources();
    std::string Mode();
    int Resolution();
    std::string DocumentSource();
    // Each gives empty when done, else why not.
    std::string SetMode(const std::string& Value);
    std::string SetResolution(int Dpi);
    std::string SetPaper(const std::string& Value);
    std::string SetDocumentSource(const std::string& Value);
    // Any option by SANE's name, the value as text (numbers, yes/no, or one
    // of the option's words); "mode" also takes the dialog's names.
    std::string SetOption(const std::string& Name, const std::string& Value);
    // The document source is a feeder that may hold more pages.
    bool Feeder();
    // The resolution a page is scanned at, across and down.
    std::pair<double, double> Dpi();

    static const char* const kWholeArea;

private:
    int Find(const char* Name);
    const SANE_Option_Descriptor* Descriptor(int Index);
    bool Active(int Index);
    std::vector<std::string> Words(int Index);
    std::string Set(int Index, const std::string& Value);
    std::string Get(int Index);
    double Number(int Index);
    std::string SetNumber(int Index, double Value);

    SANE_Handle FHandle;
};
