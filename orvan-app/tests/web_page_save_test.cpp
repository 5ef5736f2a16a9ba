/*
 * Checks the step that writes a report's page to disk, and each way it can refuse. The fixture
 * holds a folder, a grants store and a small page; its helpers grant a target or a template first,
 * because save accepts only paths the store knows. A successful save returns the path and size and
 * is remembered as the report's last saved path, while a refused one leaves neither a page nor a
 * record. The last test covers the path functions that judge a file's name and derive its side
 * file.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "orvan/app/web_page/html.hpp"
#include "orvan/app/web_page/save.hpp"

namespace orvan::app::web_page {
namespace save_tests {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

const ForReport key{"db1", "Sales"};
const std::vector<std::string> no_kinds;

// A new fixture is built for each test, so grants and files do not carry over. dir has to stay
// declared before grants, which uses it when it is initialised.
struct Saving : ::testing::Test {
  TempFolder dir;
  WebPageGrants grants{dir / "data" / "web-pages.json"};
  // There are no parts, so the built-in page has only its title and frame. The column Name and its
  // two records are what a template can loop over.
  WebPage page{"Sales",
               "18/12/2026",
               2,
               "en",
               {},
               {"Name"},
               {{Cell{"Ann", std::nullopt, 1}}, {Cell{"Bo", std::nullopt, 1}}}};

  // Grants the path without creating the file. The returned string is the exact one to pass to
  // save, since grants compare paths character by character.
  std::string granted(const std::string& name) {
    const std::string path = (dir / name).string();
    grants.allow_page(key, path);
    return path;
  }
  // Granted for the report, or for no report in particular.
  std::string template_file(const std::string& name, const std::string& text,
                            bool for_report = true) {
    const std::string path = (dir / name).string();
    write_file(path, text);
    grants.allow_template(for_report ? std::optional(key) : std::nullopt, path);
    return path;
  }
  // template_text is the path of a template, not its contents, as the calls below show.
  auto save_with(const std::optional<std::string>& template_text, const std::string& path) {
    return save(page, template_text, path, grants, no_kinds, key);
  }
};

TEST_F(Saving, WritesTheBuiltInPageAndRemembersWhere) {
  // The upper-case ending is accepted and kept in the page's own name.
  const std::string path = granted("Sales.HTM");
  // A template that is absent or consists only of white space, the wide space U+3000 included,
  // selects the built-in page. Saving three times to one path also shows that an existing page is
  // replaced.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \n\u3000")}) {
    auto saved = save_with(none, path);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, (WebPageSaved{path, plain_page(page, no_kinds).size()}));
    EXPECT_EQ(read_file(path), plain_page(page, no_kinds));
  }
  EXPECT_FALSE(fs::exists(dir / "Sales.html.part"));
  EXPECT_EQ(grants.saved_to(key), path);
}

TEST_F(Saving, RefusesEachWithItsSentence) {
  const std::string ok = granted("ok.html");
  const std::string folder_target = granted("folder.html");
  // A folder now occupies a granted path, so the save passes every earlier check and fails only
  // when writing.
  fs::create_directory(folder_target);
  const std::string missing_folder = granted("nowhere/x.html");
  const std::string not_granted = (dir / "other.html").string();
  // Allowed for no report in particular, like the next one. Had it become the report's own
  // template, the row with /t/never.html would fall back to it instead of being refused.
  const std::string bad_utf8 = template_file("latin1.html", "caf\xe9", false);
  const std::string problem = template_file("problem.html", "\n<a href=\"{{title}}\">", false);
  struct Row {
    std::optional<std::string> template_text;
    std::string path;
    Refused refused;
    std::string refused_path;
    std::string message;
  };
  // The rows also pin the order of checks: /tmp/.html was not granted either, yet it is refused
  // for its name. The path with a leading space passes the name check, which ignores outer spaces,
  // but not the exact grant. A template's path, in contrast, is trimmed before it is looked up and
  // reported.
  const std::vector<Row> rows = {
      {std::nullopt, "/tmp/.html", Refused::not_html, "/tmp/.html",
       "/tmp/.html is not a web page: its name has to end in .html or .htm"},
      {std::nullopt, "/tmp/x/", Refused::not_html, "/tmp/x/",
       "/tmp/x/ is not a web page: its name has to end in .html or .htm"},
      {std::nullopt, " " + ok, Refused::not_chosen, " " + ok,
       " " + ok + " was not chosen for a web page of this report in this computer's save dialog"},
      {std::nullopt, not_granted, Refused::not_chosen, not_granted,
       not_granted +
           " was not chosen for a web page of this report in this computer's save dialog"},
      {std::string(" /t/never.html "), ok, Refused::template_not_chosen, "/t/never.html",
       "the template /t/never.html was not chosen in this computer's open dialog"},
      {bad_utf8, ok, Refused::template_unreadable, bad_utf8,
       "the template " + bad_utf8 +
           " could not be read: it is not UTF-8 text: the byte 0xE9 at offset 3 starts no "
           "character"},
      {problem, ok, Refused::template_, problem,
       "line 2 of the template puts {{title}} inside a tag, where a value could become part of the "
       "page's markup; "
       "for an address write {{Field name|link}} inside the quotes of an href or a src, and "
       "otherwise move "
       "{{title}} out of the tag"},
      {std::nullopt, folder_target, Refused::write_failed, folder_target,
       folder_target + " could not be written: Is a directory"},
      {std::nullopt, missing_folder, Refused::write_failed, missing_folder,
       missing_folder + " could not be written: No such file or directory"},
  };
  for (const Row& row : rows) {
    auto saved = save_with(row.template_text, row.path);
    ASSERT_FALSE(saved) << row.path;
    EXPECT_EQ(saved.error().refused, row.refused) << row.path;
    EXPECT_EQ(saved.error().path, row.refused_path) << row.path;
    EXPECT_EQ(saved.error().message, row.message) << row.path;
    // The detailed refusal comes only with a problem inside the template's text, so callers have
    // to check for it before using it.
    EXPECT_EQ(saved.error().template_refusal.has_value(), row.refused == Refused::template_)
        << row.path;
  }
  // A failed write removes its side file, does not create the missing folder and records no saved
  // path. ok.html was the target of the template rows, so its absence shows that the template is
  // checked before anything is written.
  EXPECT_FALSE(fs::exists(dir / "folder.html.part"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_FALSE(fs::exists(ok));
  EXPECT_FALSE(grants.saved_to(key));
  EXPECT_EQ(json::to_text(*save_with(problem, ok).error().template_refusal),
            R"({"line":2,"problem":"inside_tag","name":"title"})");
}

TEST_F(Saving, ATemplateOfTheCapIsReadAndOneByteMoreIsNot) {
  const std::string path = granted("out.html");
  std::string text = "<p>{{title}}</p>";
  // Pads the template with x to exactly the cap, 2048 times 1024 or 2097152 bytes.
  text += std::string(most_template_bytes - text.size(), 'x');
  ASSERT_EQ(text.size(), 2097152u);
  const std::string at_cap = template_file("cap.html", text);
  auto saved = save_with(at_cap, path);
  ASSERT_TRUE(saved) << saved.error().message;
  // The 9 bytes of {{title}} give way to the 5 of Sales, so the page has 2097148 bytes.
  EXPECT_EQ(saved->bytes, text.size() - std::string_view("{{title}}").size() + 5);
  const std::string over = template_file("over.html", text + "y");
  auto refused = save_with(over, path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().refused, Refused::template_unreadable);
  EXPECT_EQ(refused.error().message,
            "the template " + over +
                " could not be read: it is more than 2048 KB, and a template is at most 2048 KB");
}

TEST_F(Saving, ANamedTemplateNotGrantedFallsBackToTheReportsOwn) {
  const std::string path = granted("out.html");
  // The part between the two comments is repeated for each record and the comments themselves
  // vanish, so two records give "Ann,Bo,". The placeholder name finds the column Name despite the
  // different case.
  const std::string own =
      template_file("own.html", "<h1>{{title}}</h1><!--each record-->{{name}},<!--end each-->");
  // This path was never allowed, but the report has its own template, so the save goes through
  // with that one instead of being refused.
  auto saved = save_with(std::string("/elsewhere/never.html"), path);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_file(path), "<h1>Sales</h1>Ann,Bo,");
  EXPECT_NE(own, "");
}

TEST_F(Saving, APlantedLinkAtTheSideFileIsNotFollowed) {
  const std::string path = granted("out.html");
  write_file(dir / "victim.txt", "keep");
  // Uses the side file's name for out.html, so a write that followed the link would replace the
  // text of victim.txt.
  fs::create_symlink(dir / "victim.txt", dir / "out.html.part");
  ASSERT_TRUE(save_with(std::nullopt, path));
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep");
  EXPECT_EQ(read_file(path), plain_page(page, no_kinds));
}

TEST(WebPagePaths, NamesAndSideFiles) {
  struct Row {
    std::string_view path;
    bool html;
    std::string_view name;
    std::string_view side;
  };
  // A page needs a name before its ending, so .html alone does not count, and a dot in a folder's
  // name is not taken for an ending. Backslashes separate folders too. Outer spaces are dropped
  // from the name, but leading ones stay in the side path. Any ending is swapped for .html.part,
  // so r.htm and r.html in one folder would share a side file.
  const Row rows[] = {
      {"/a/report.html", true, "report.html", "/a/report.html.part"},
      {"/a/Report.HTM", true, "Report.HTM", "/a/Report.html.part"},
      {"  /a/r.htm  ", true, "r.htm", "  /a/r.html.part"},
      {"/a/.html", false, ".html", "/a/.html.part"},
      {"/a/.htm", false, ".htm", "/a/.html.part"},
      {"/a.b/", false, "", "/a.b/.html.part"},
      {"C:\\Users\\ann\\ report.html ", true, "report.html", "C:\\Users\\ann\\ report.html.part"},
      {"/a/report.txt", false, "report.txt", "/a/report.html.part"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_web_page_path(row.path), row.html) << row.path;
    EXPECT_EQ(file_name_of(row.path), row.name) << row.path;
    EXPECT_EQ(side_path_of(row.path), row.side) << row.path;
  }
}

}  // namespace save_tests
}  // namespace orvan::app::web_page
