/*
 * Checks, row by row, which requests the cross-site rule refuses, judged from the Sec-Fetch-Site,
 * Sec-Fetch-Mode, Sec-Fetch-Dest and Origin headers. Each row builds a GET head that carries only
 * the headers it names. It then expects is_refused_cross_site and refused_cross_site_answer to
 * agree: a refusal gives a 403 plain-text answer, and anything else gives no answer. The rows
 * cover requests without the marks, a document opened from another site, frames, embeds and
 * no-cors loads, and cors or websocket calls from the origins the table allows.
 */
#include "web/fetch_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

// One table row. A null header pointer leaves that header out of the request, and refused is the
// outcome both functions must report.
struct MarksCase {
  const char* name;
  const char* site;  // nullptr: the header is absent
  const char* mode;
  const char* dest;
  const char* origin;
  bool refused;
};

// Lets gtest name a failing row by its name instead of printing its raw fields.
void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }

class CrossSiteRule : public testing::TestWithParam<MarksCase> {};

TEST_P(CrossSiteRule, RefusesOnlyWhatAnotherSiteEmbedsOrFetches) {
  const auto& c = GetParam();
  RequestHead request;
  request.method(http::verb::get);
  if (c.site) request.set("Sec-Fetch-Site", c.site);
  if (c.mode) request.set("Sec-Fetch-Mode", c.mode);
  if (c.dest) request.set("Sec-Fetch-Dest", c.dest);
  if (c.origin) request.set(http::field::origin, c.origin);
  EXPECT_EQ(is_refused_cross_site(request), c.refused);
  const auto answer = refused_cross_site_answer(request);
  // An answer exists exactly when the request is refused, so the predicate and the answer builder
  // cannot drift apart.
  ASSERT_EQ(answer.has_value(), c.refused);
  if (answer) {
    EXPECT_EQ(answer->head.result(), http::status::forbidden);
    EXPECT_EQ(answer->head.body(), "Requests from another site are refused.");
    EXPECT_EQ(answer->head[http::field::content_type], "text/plain; charset=utf-8");
  }
}

// An origin with the extension scheme. The rows using it expect cors, websocket and even no-cors
// image requests from another site to pass.
constexpr const char* kExtension = "moz-extension://4f7c-any";

// The last argument names each generated test after its row, so a failure points at the row that
// broke.
INSTANTIATE_TEST_SUITE_P(
    Table, CrossSiteRule,
    testing::Values(
        // Tools, scripts and old clients send no marks.
        MarksCase{"NoMarks", nullptr, nullptr, nullptr, nullptr, false},
        MarksCase{"NoMarksAnyOrigin", nullptr, nullptr, nullptr, "https://a.test", false},
        MarksCase{"SameOriginPlayer", "same-origin", "no-cors", "video", nullptr, false},
        MarksCase{"SameSiteDevServer", "same-site", "no-cors", "image", nullptr, false},
        MarksCase{"TypedAddress", "none", "navigate", "document", nullptr, false},
        MarksCase{"UnknownSiteValue", "elsewhere", "no-cors", "image", nullptr, false},
        // A person opening a link from another site gets the file.
        MarksCase{"LinkOpened", "cross-site", "navigate", "document", nullptr, false},
        MarksCase{"Frame", "cross-site", "navigate", "iframe", nullptr, true},
        MarksCase{"NavigationWithoutDest", "cross-site", "navigate", nullptr, nullptr, true},
        MarksCase{"Image", "cross-site", "no-cors", "image", nullptr, true},
        MarksCase{"Video", "cross-site", "no-cors", "video", nullptr, true},
        MarksCase{"Audio", "cross-site", "no-cors", "audio", nullptr, true},
        MarksCase{"Script", "cross-site", "no-cors", "script", nullptr, true},
        MarksCase{"Stylesheet", "cross-site", "no-cors", "style", nullptr, true},
        MarksCase{"Embed", "cross-site", "no-cors", "embed", nullptr, true},
        MarksCase{"NoCorsFetch", "cross-site", "no-cors", "empty", nullptr, true},
        MarksCase{"SiteMarkAlone", "cross-site", nullptr, nullptr, nullptr, true},
        // Calls from the clients the cross-origin policy allows.
        MarksCase{"ExtensionCall", "cross-site", "cors", "empty", kExtension, false},
        MarksCase{"ExtensionSocket", "cross-site", "websocket", "websocket", kExtension, false},
        MarksCase{"ExtensionImage", "cross-site", "no-cors", "image", kExtension, false},
        MarksCase{"DevServerCall", "cross-site", "cors", "empty", "http://127.0.0.1:9000", false},
        MarksCase{"OtherOriginCall", "cross-site", "cors", "empty", "https://a.test", true},
        MarksCase{"OpaqueOriginCall", "cross-site", "cors", "empty", "null", true},
        MarksCase{"LookalikeOrigin", "cross-site", "cors", "empty", "http://127.0.0.1:49333/", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar
