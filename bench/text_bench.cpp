// The typer's share of a frame: one portion of the invitation, and the glyph drawing under it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "assets/assets.h"
#include "text/font.h"
#include "text/typer.h"

namespace {

intro::TextAssets EmbeddedAssets() {
    intro::TextAssets assets;
    assets.TextScript = intro::assets::TextScript();
    assets.GlyphWidths = &intro::assets::GlyphWidths();
    assets.FontPicture = &intro::assets::FontPicture();
    assets.TextBackground = &intro::assets::TextBackground();
    return assets;
}

// The 100 portions of text (pages 1 to 15), the way a run types them: one call per text tick.
void BM_TypeInvitationText(benchmark::State& state) {
    const intro::TextAssets assets = EmbeddedAssets();
    auto page = std::make_unique<intro::TextPage>();
    for (auto _ : state) {
        intro::TyperState typer;
        for (std::int32_t tick = 1; tick <= 100; ++tick) intro::TypeNextPortion(typer, *page, assets, tick);
        benchmark::DoNotOptimize(page->Page()[20 * 320 + 160]);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TypeInvitationText);

// The widest glyph, 'm', drawn over the page.
void BM_DrawGlyph(benchmark::State& state) {
    const intro::TextAssets assets = EmbeddedAssets();
    auto page = std::make_unique<intro::TextPage>();
    std::int32_t cursor = 13 * 320;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            intro::DrawGlyph(*page, *assets.FontPicture, *assets.GlyphWidths, 'm', cursor));
        cursor = cursor == 13 * 320 + 300 ? 13 * 320 : cursor + 1;
    }
}
BENCHMARK(BM_DrawGlyph);

}  // namespace
