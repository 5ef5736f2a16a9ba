/*
 * Checks how the pages built into the program are looked up by path and served with their type,
 * and that neither their scripts nor their security policy rely on evaluated code.
 */
#include <gtest/gtest.h>

#include "assets.hpp"

namespace orvan::shell {
namespace {

TEST(EmbeddedPages, TheEntryPageIsServedForTheRoot) {
  for (std::string_view path : {"", "/", "/index.html", "index.html?x=1", "/index.html#top"}) {
    SCOPED_TRACE(path);
    auto page = serve_page(path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->type, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Orvanta</title>"), std::string::npos);
  }
}

TEST(EmbeddedPages, EveryEmbeddedFileComesBackWhole) {
  const auto assets = embedded_assets();
  ASSERT_GE(assets.size(), 3u);  // the page, its script, its stylesheet
  // Fails the test if no script was found, since the check for "new Function" would then have
  // looked at nothing.
  bool script = false;
  for (const EmbeddedAsset& asset : assets) {
    SCOPED_TRACE(asset.path);
    auto served = serve_page(asset.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body.size(), asset.size);
    EXPECT_EQ(served->type, asset.type);
    if (asset.path.starts_with("assets/") && asset.path.ends_with(".js")) {
      script = true;
      EXPECT_EQ(served->body.find("new Function"), std::string::npos) << "the pages must run without eval";
    }
  }
  EXPECT_TRUE(script);
}

TEST(EmbeddedPages, UnknownAndClimbingPathsAreNotFound) {
  // Paths are matched with their case and without resolving dots: /assets/../index.html is not
  // found, although it would lead to the entry page.
  for (std::string_view path : {"/nothing.html", "/assets/", "/assets/../index.html", "..", "/../index.html",
                                "/INDEX.HTML", "index.html/"}) {
    EXPECT_FALSE(serve_page(path).has_value()) << path;
  }
}

TEST(EmbeddedPages, ThePolicyAllowsNoInlineOrEvaluatedScript) {
  EXPECT_TRUE(content_security_policy.starts_with("default-src 'self'; "));
  EXPECT_EQ(content_security_policy.find("unsafe-eval"), std::string_view::npos);
  // Without a script-src, browsers apply default-src to scripts, and 'self' there rules out inline
  // and evaluated code.
  EXPECT_EQ(content_security_policy.find("script-src"), std::string_view::npos);
}

}  // namespace
}  // namespace orvan::shell
