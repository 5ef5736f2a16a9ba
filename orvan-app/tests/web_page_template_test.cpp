/*
 * Checks what a template may hold and what it turns into, mostly as rows of template text with the
 * outcome expected. Template::read takes the text and the report's field names and gives a
 * template or a refusal with its line, problem and sometimes a name; render takes the same kind of
 * text with a page and writes the values in. The cases share one small page and one list of
 * fields, so changing either changes many expected texts. The last test feeds Markup in pieces,
 * because its state has to carry over between reads.
 */
#include <gtest/gtest.h>

#include "orvan/app/web_page/template.hpp"

namespace orvan::app::web_page {
namespace template_tests {

const std::vector<std::string> no_kinds;
// The blanks round Site and the capitals matter: templates below write site and name, and the
// match has to ignore both. Title is also a page name, which lets a test show which of the two
// wins.
const std::vector<std::string> fields{"Name", " Site ", "Title"};

// Built afresh on each call, so a test can change its own copy. The title and cells need escaping,
// and the count must come out without separators, as 1234567.
WebPage page_of() {
  WebPage page{"Q&A <1>", "18/12/2026", 1234567, "en", {}, fields, {}};
  // The second record is one cell short, so its Title has to come out empty. Its link is a script,
  // which must not become an address, and the first record's address has blanks at both ends that
  // must be trimmed.
  page.records = {
      {Cell{"Ann & Bo", std::nullopt, 1},
       Cell{"web", std::string(" https://a.example/?q=1&r=2 "), 1}, Cell{"Dr", std::nullopt, 1}},
      {Cell{"Cy", std::nullopt, 1}, Cell{"bad", std::string("javascript:alert(1)"), 1}}};
  return page;
}

// A refusal becomes text, so a row that should have filled fails its comparison with the reason in
// view.
std::string filled(std::string_view text) {
  auto out = render(page_of(), text, no_kinds);
  return out ? *out : "refused: " + out.error().said();
}

// In text, a field with the link filter becomes a whole anchor round the cell's text; inside a
// quoted href it becomes the address alone. Cy's link is dropped, leaving plain "bad" in the first
// form and an empty href in the second. Cy's empty Title leaves two blanks after "Cy:".
TEST(TemplateFill, WritesEachNodeAsItsValue) {
  struct Row {
    std::string_view text;
    std::string_view page;
  };
  // Block markers vanish from the page and are recognised in capitals and across line breaks,
  // while an ordinary comment, even an unclosed one, is copied with its placeholder unfilled.
  const Row rows[] = {
      {"", ""},
      {"<p>plain &amp; <b>as written</b></p>\n", "<p>plain &amp; <b>as written</b></p>\n"},
      {"<title>{{ DATE }}</title>", "<title>18/12/2026</title>"},
      {"<h1 title=\"{{title}}\">{{Title}}</h1>{{count}}",
       "<h1 title=\"Q&amp;A &lt;1&gt;\">Q&amp;A &lt;1&gt;</h1>1234567"},
      {"<!-- {{title}} stays -->", "<!-- {{title}} stays -->"},
      {"<ul><!--each record--><li>{{name}}: {{Title}} {{site|LINK}}</li><!--end each--></ul>",
       "<ul><li>Ann &amp; Bo: Dr <a href=\"https://a.example/?q=1&amp;r=2\">web</a></li><li>Cy:  "
       "bad</li></ul>"},
      {"<!--  EACH\n record --><a href='{{site|link}}'>x</a><!--end   each-->",
       "<a href='https://a.example/?q=1&amp;r=2'>x</a><a href=''>x</a>"},
      {"<!-- open {{title}}", "<!-- open {{title}}"},
      {"<script>var a = 1;</script>{{title}}", "<script>var a = 1;</script>Q&amp;A &lt;1&gt;"},
      {"<style>p{}</STYLE >{{title}}", "<style>p{}</STYLE >Q&amp;A &lt;1&gt;"},
  };
  for (const Row& row : rows) EXPECT_EQ(filled(row.text), row.page) << row.text;
}

TEST(TemplateFill, AnAddressIsWrittenWithoutItsControlCharacters) {
  WebPage page = page_of();
  // The bytes 1 and 31 come out as %01 and %1F both in the quoted href and in the anchor the field
  // writes for itself. The expected anchors are nested because the template wraps one round the
  // other.
  page.records = {{Cell{"A", std::nullopt, 1}, Cell{"web", std::string("https://a.example/\x01" "x\x1f"), 1},
                   Cell{"Dr", std::nullopt, 1}}};
  auto out = render(page, std::string_view("<!--each record--><a href=\"{{Site|link}}\">{{Site|link}}</a><!--end each-->"),
                    no_kinds);
  ASSERT_TRUE(out) << out.error().said();
  EXPECT_EQ(*out, "<a href=\"https://a.example/%01x%1F\"><a href=\"https://a.example/%01x%1F\">web</a></a>");
}

TEST(TemplateFill, ReportIsTheFragmentAndNoRecordsWriteNothing) {
  WebPage page = page_of();
  // With no records the block is written zero times, so {{name}} leaves nothing behind. The report
  // goes in as markup, unescaped, exactly as report_html gives it.
  page.records.clear();
  auto out = render(
      page, std::string_view("<body>{{report}}<!--each record-->{{name}}<!--end each--></body>"),
      no_kinds);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<body>" + report_html(page, no_kinds) + "</body>");
}

struct Refusal {
  std::string_view text;
  // Counted from 1, at the place where the trouble starts: for an unclosed block, the line of its
  // opening marker.
  std::size_t line;
  Problem problem;
  // The placeholder without its outer blanks, so "{{ Nobody }}" gives Nobody. A filter stays in
  // the name where the filter or the place is wrong, as in "title|" and "Site|link", but a field
  // outside a block is named without it.
  std::optional<std::string> name;
  // Compared by the first table only; the second leaves it empty.
  std::string_view said;
};

TEST(TemplateRead, EachProblemOnItsLineWithItsMessage) {
  const Refusal rows[] = {
      {"a\nb\n<!--each record-->\n{{name}}", 3, Problem::unclosed, std::nullopt,
       "line 3 of the template starts a block of records with <!--each record-->, and nothing "
       "after it ends the "
       "block with <!--end each-->"},
      {"\n<!--end each-->", 2, Problem::end_without_each, std::nullopt,
       "line 2 of the template ends a block of records with <!--end each-->, and no <!--each "
       "record--> before it "
       "starts one"},
      {"<!--each record-->\n\n<!--each record-->", 3, Problem::nested, std::nullopt,
       "line 3 of the template starts a block of records inside another one; end the first with "
       "<!--end each--> "
       "before starting the next"},
      {"x\n{{title\n}}", 2, Problem::open_placeholder, std::nullopt,
       "line 2 of the template opens a placeholder with {{ and does not close it with }} on the "
       "same line"},
      {"{{ Nobody }}", 1, Problem::unknown_name, std::string("Nobody"),
       "line 1 of the template names {{Nobody}}, and this report has no field by that name; the "
       "placeholders are "
       "{{report}}, {{title}}, {{date}}, {{count}} and, between <!--each record--> and <!--end "
       "each-->, the "
       "report's fields"},
      {"\n\n\n{{Name|link}}", 4, Problem::field_outside, std::string("Name"),
       "line 4 of the template names the field {{Name}} outside a block of records; a field has a "
       "value only "
       "between <!--each record--> and <!--end each-->"},
      {"<!--each record-->\n{{report}}<!--end each-->", 2, Problem::report_inside, std::nullopt,
       "line 2 of the template puts {{report}} between <!--each record--> and <!--end each-->, "
       "which would repeat "
       "the whole report for every record"},
      {"{{title|}}", 1, Problem::unknown_filter, std::string("title|"),
       "line 1 of the template writes {{title|}}; the only form after | is link, on a field: "
       "{{Field name|link}}"},
      {"<a {{title}}>", 1, Problem::inside_tag, std::string("title"),
       "line 1 of the template puts {{title}} inside a tag, where a value could become part of the "
       "page's markup; "
       "for an address write {{Field name|link}} inside the quotes of an href or a src, and "
       "otherwise move "
       "{{title}} out of the tag"},
      {"\n<script>\nvar t = '{{title}}';</script>", 3, Problem::inside_script, std::string("title"),
       "line 3 of the template puts {{title}} inside <script> or <style>, where a value could run "
       "as code; move it "
       "out"},
      {"<svg>\n<noscript>\n{{title}}", 3, Problem::unsure_markup, std::string("title"),
       "line 3 of the template puts {{title}} inside inline SVG or MathML, inside an element such as "
       "<noscript>, <iframe> or <xmp>, or after markup a browser may read in more than one way, where a "
       "value could become part of the page's markup; move it out of there"},
      {"<a title={{title}}>", 1, Problem::unquoted, std::string("title"),
       "line 1 of the template puts {{title}} in an attribute without quotes round it, where a "
       "space in a value "
       "starts another attribute; put the attribute's value in quotes"},
      {"<b OnClick=\"{{title}}\">", 1, Problem::code_attribute, std::string("title"),
       "line 1 of the template puts {{title}} inside an attribute such as onclick, style or "
       "srcdoc, where a value "
       "could run as code; move it out of that attribute"},
  };
  for (const Refusal& row : rows) {
    auto read = Template::read(row.text, fields);
    ASSERT_FALSE(read) << row.text;
    EXPECT_EQ(read.error(), (TemplateRefusal{row.line, row.problem, row.name})) << row.text;
    EXPECT_EQ(read.error().said(), row.said) << row.text;
  }
}

// Escaping does not help in these places: an escaped title is still an address in an href and
// still code in an onclick, and its blanks still end an unquoted value. So the refusal has to come
// when the template is read, before values are known.
TEST(TemplateRead, RefusesEveryPlaceAValueCouldEscape) {
  // Names match whatever their case, as SRC and STYLE show. In the row with a comment opener
  // inside a title element, the opener is only text there, so the title ends at its end tag and
  // the placeholder lands in the script after it.
  const Refusal rows[] = {
      // page values never become addresses
      {"<a href=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<img SRC='{{date}}'>", 1, Problem::inside_tag, std::string("date"), ""},
      {"<form action=\"{{count}}\">", 1, Problem::inside_tag, std::string("count"), ""},
      {"<button formaction=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<object data=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<video poster=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<img srcset=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<td background=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<q cite=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<use xlink:href=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<meta http-equiv=\"refresh\" content=\"{{title}}\">", 1, Problem::inside_tag,
       std::string("title"), ""},
      // a field's link only in the href of a and area and the src of img
      {"<!--each record--><iframe src=\"{{Site|link}}\">", 1, Problem::inside_tag,
       std::string("Site|link"), ""},
      {"<!--each record--><form action=\"{{Site|link}}\">", 1, Problem::inside_tag,
       std::string("Site|link"), ""},
      {"<!--each record--><a title=\"{{Site|link}}\">", 1, Problem::inside_tag,
       std::string("Site|link"), ""},
      {"<!--each record--><a href=\"{{Site}}\">", 1, Problem::inside_tag, std::string("Site"), ""},
      // code
      {"<iframe srcdoc=\"{{title}}\">", 1, Problem::code_attribute, std::string("title"), ""},
      {"<p STYLE='{{title}}'>", 1, Problem::code_attribute, std::string("title"), ""},
      {"<svg onload=\"{{title}}\">", 1, Problem::code_attribute, std::string("title"), ""},
      {"<style>\n{{title}}</style>", 2, Problem::inside_script, std::string("title"), ""},
      {"<SCRIPT type=x>{{title}}", 1, Problem::inside_script, std::string("title"), ""},
      // "</scriptx>" and "</script" without its ending do not end a script
      {"<script></scriptx>{{title}}</script>", 1, Problem::inside_script, std::string("title"), ""},
      {"<script>a='</script'{{title}}</script>", 1, Problem::inside_script, std::string("title"),
       ""},
      // a script holding "<!--" and "<script" may run past its "</script>"
      {"<script><!--<script>--></script>{{title}}", 1, Problem::unsure_markup, std::string("title"),
       ""},
      {"<script>x=\"<!--\";y=\"<SCRIPT>\";z=\"-->\"</script><p>{{title}}</p>", 1,
       Problem::unsure_markup, std::string("title"), ""},
      // text of an element a browser reads raw, or as markup when scripts are off
      {"<xmp>{{title}}</xmp>", 1, Problem::unsure_markup, std::string("title"), ""},
      {"<noscript>{{title}}</noscript>", 1, Problem::unsure_markup, std::string("title"), ""},
      {"<iframe>{{title}}</iframe>", 1, Problem::unsure_markup, std::string("title"), ""},
      {"<title><!--</title><script>-->{{title}}</script>", 1, Problem::inside_script,
       std::string("title"), ""},
      {"<textarea>{{report}}</textarea>", 1, Problem::inside_tag, std::string("report"), ""},
      // what a browser may read otherwise: inline SVG, CDATA
      {"<svg><text>{{title}}</text></svg>", 1, Problem::unsure_markup, std::string("title"), ""},
      {"<math><mi>{{title}}</mi></math>", 1, Problem::unsure_markup, std::string("title"), ""},
      {"<![CDATA[x]]>{{title}}", 1, Problem::unsure_markup, std::string("title"), ""},
      // places inside tags
      {"<a href=\"x\" {{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<a title {{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<{{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"</{{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<a{{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<!{{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<?x {{title}}>", 1, Problem::inside_tag, std::string("title"), ""},
      {"<a title= {{title}}>", 1, Problem::unquoted, std::string("title"), ""},
      {"<a title=x{{title}}>", 1, Problem::unquoted, std::string("title"), ""},
      // a browser takes "=" before a name as part of a name, and only ASCII blanks as blanks
      {"<a =\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      {"<a\u00a0title=\"{{title}}\">", 1, Problem::inside_tag, std::string("title"), ""},
      // a block written once per record starts the next record where the last one left off
      {"<!--each record-->{{title}}<script><!--end each-->", 1, Problem::inside_script,
       std::string("title"), ""},
      {"<!--each record-->\n<p title=\"{{count}}\"><a title='<!--end each-->", 1,
       Problem::inside_tag, std::nullopt, ""},
      {"<!--each record-->{{Name}}<b title=\"{{count}}\" <!--end each-->", 1, Problem::inside_tag,
       std::string("Name"), ""},
      // comments end where a browser ends them
      {"<!--><a onclick=\"-->{{title}}\">", 1, Problem::code_attribute, std::string("title"), ""},
      {"<!--->\n<a onclick=\"-->{{title}}\">", 2, Problem::code_attribute, std::string("title"),
       ""},
      {"<!-- --!><a onclick=\"-->{{title}}\">", 1, Problem::code_attribute, std::string("title"),
       ""},
  };
  for (const Refusal& row : rows) {
    auto read = Template::read(row.text, fields);
    ASSERT_FALSE(read) << row.text;
    EXPECT_EQ(read.error(), (TemplateRefusal{row.line, row.problem, row.name})) << row.text;
  }
}

// A "<" before a blank opens no tag, a blank or slash after the name still ends a script, and an
// SVG that has closed no longer counts. A block may leave a paragraph open, since the next record
// still starts in text. A textarea takes the escaped title, though not the report, which is
// markup.
TEST(TemplateRead, AllowsValuesWhereTheyStayText) {
  const std::string_view rows[] = {
      "<a title=\"{{title}}\" data-count='{{count}}'>{{date}}</a>",
      "<script>var a;</script ><p>{{title}}</p>",
      "<script>a</script/>{{title}}",
      "<style>x</style>{{title}}",
      "<textarea>{{title}}</textarea>",
      "</a title=\"{{title}}\">",
      "<!--each record--><a href=\"{{site|link}}\"><img src=\"{{Site|Link}}\" "
      "alt=\"{{count}}\"></a><area "
      "href='{{ site | link }}'><!--end each-->",
      "<svg></svg><p>{{title}}</p>",
      "<!-- a --><p>{{title}}</p>",
      "<p>a < b {{title}}</p>",
      "<!--each record--><tr><td>{{name}}</td></tr><!--end each-->",
      "<!--each record--><p><!--end each-->{{title}}",
  };
  for (std::string_view text : rows) {
    auto read = Template::read(text, fields);
    EXPECT_TRUE(read) << text << "\n  " << (read ? "" : read.error().said());
  }
}

// Outside the block the page's title is written. Inside, the field hides it: the first record
// gives "Dr;" and Cy, with no third cell, gives ";", together "Dr;;".
TEST(TemplateRead, FieldNamesWinInsideBlocksAndPageNamesOutside) {
  auto out =
      render(page_of(), std::string_view("{{title}}|<!--each record-->{{title}};<!--end each-->"),
             no_kinds);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Q&amp;A &lt;1&gt;|Dr;;");
}

// The script's end tag is split between two reads, so Markup must remember some of what it has
// passed. After a read of 100,010 bytes it may keep at most 80, yet the ">" that follows must
// still complete the tag and bring the state back to text.
TEST(MarkupRead, ScriptTailStaysShort) {
  Markup m;
  m.read("<script>");
  m.read(std::string(100000, 'x') + "\xc3\xa9</SCRIPT");
  EXPECT_LE(m.tail.size(), 80u);
  m.read(">");
  EXPECT_EQ(m.state, Markup::State::text);
}

}  // namespace template_tests
}  // namespace orvan::app::web_page
