// The log view's model parsing one appended line of converted nested markup (no drawing): the
// time per byte must stay flat from 10 KB to 1 MB, whatever the nesting.
#include "client/log/HtmlDocument.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string NestedHtml(std::size_t bytes)
{
    const char* const pieces[] = {"<font class=\"color_r_\">a", "<font class=\"color_red size__1\" style=\"color:red;\">b",
                                  "<img src=\"p.gif\" width=\"5\" />", "<a href=\"http://e.jp/x\">http://e.jp/x</a>",
                                  "</font><!--size-->", "<br class=\"qor_tag\">"};
    std::string html;
    for (std::size_t i = 0; html.size() < bytes; ++i)
        html += pieces[i % 6];
    return html + "<br />";
}

void BM_ViewParseNestedLine(benchmark::State& state)
{
    const std::string html = NestedHtml(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Qor::classHtmlDocument document;
        document.Append(html);
        benchmark::DoNotOptimize(document.Length());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ViewParseNestedLine)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
