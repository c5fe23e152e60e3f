#pragma once
// A document for the multi-page writers whose pages are made only when
// asked, as a spooled document reads them: Make(recipe, index, page) draws page
// Index from its recipe into the one bitmap every page shares, so a writer that
// kept a page past the next call would see it overwritten. Each recipe's Dpi is
// the page's resolution both ways. Asked notes the order in which pages were
// asked for. WritePnms writes the same pages as PNM files, for the tools
// that take a document's pages as files.

#include "formats/PageSource.h"
#include "Pnm.h"
#include "TestUtil.h"
#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

template <typename Recipe, void (*Make)(const Recipe&, int, TBitmap&)> class MadePages : public TPageSource {
public:
    explicit MadePages(std::vector<Recipe> Recipes) : FRecipes(std::move(Recipes)) {}
    int32_t PageCount() override { return int32_t(FRecipes.size()); }
    const TBitmap& Page(int32_t Index, int& DpiX, int& DpiY) override {
        Asked.push_back(Index);
        Make(FRecipes.at(size_t(Index)), Index, FPage);
        DpiX = DpiY = FRecipes[size_t(Index)].Dpi;
        return FPage;
    }
    std::vector<int32_t> Asked;

    // Each page of Recipes made as Page makes it, written as pageN.pnm in Dir;
    // gives their names quoted for the shell, each after a space.
    static std::string WritePnms(const std::vector<Recipe>& Recipes, const TempDir& Dir) {
        std::string args;
        for (size_t i = 0; i < Recipes.size(); ++i) {
            TBitmap page;
            Make(Recipes[i], int(i), page);
            const std::string pnm = Dir.File("page" + std::to_string(i) + ".pnm");
            WritePnmFile(pnm, page);
            args += " " + Quote(pnm);
        }
        return args;
    }

private:
    std::vector<Recipe> FRecipes;
    TBitmap FPage;
};

} // namespace testutil
