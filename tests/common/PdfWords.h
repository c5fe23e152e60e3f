#pragma once
// The words poppler's pdftotext finds in a PDF, each with its box in points
// from the page's top left: what a reader of the document would search and
// copy, and where.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct TFoundWord {
    std::string Text;
    double XMin, YMin, XMax, YMax;
};

// The words of page Page (from 1), or of every page with 0; the entities
// pdftotext -bbox writes for the characters XML escapes are read back.
inline std::vector<TFoundWord> PdfWords(const std::string& Pdf, int Page = 0) {
    const std::string pages = Page > 0 ? "-f " + std::to_string(Page) + " -l " + std::to_string(Page) + " " : "";
    std::string out;
    EXPECT_EQ(Run("pdftotext -q -bbox " + pages + Quote(Pdf) + " - 2>&1", &out), 0) << out;
    std::vector<TFoundWord> words;
    const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator(); ++it) {
        std::string text = (*it)[5];
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), character);
        }
        words.push_back({text, std::atof((*it)[1].str().c_str()), std::atof((*it)[2].str().c_str()),
                         std::atof((*it)[3].str().c_str()), std::atof((*it)[4].str().c_str())});
    }
    return words;
}

} // namespace testutil
