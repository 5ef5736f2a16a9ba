// The peak resident memory a built-in web page of 100,000 rows of 10 columns takes to save,
// beside the page's size: the growth of the peak from just before the save to just after it,
// the report's rows already in memory as the page sends them.
//
//   orvan_web_page_peak

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "peak_memory.hpp"
#include "orvan/app/web_page/save.hpp"

int main() {
  namespace wp = orvan::app::web_page;
  wp::part::Table table;
  for (int c = 0; c < 10; ++c)
    table.head.push_back({"Column " + std::to_string(c), std::nullopt, 1});
  for (int r = 0; r < 100000; ++r) {
    wp::Row row;
    for (int c = 0; c < 10; ++c)
      row.cells.push_back(
          {"Cell " + std::to_string(r) + " & <" + std::to_string(c) + ">", std::nullopt, 1});
    table.rows.push_back(std::move(row));
  }
  wp::WebPage page{"Peak", "", 100000, "en", {}, {}, {}};
  page.parts.push_back(wp::Part{std::move(table)});
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "orvan-web-page-peak";
  std::filesystem::create_directories(folder);
  const wp::WebPageGrants grants(folder / "web-pages.json");
  const wp::ForReport key{"peak", "Peak"};
  const std::string path = (folder / "page.html").string();
  grants.allow_page(key, path);
  const double before = peak_mib();
  auto saved = wp::save(page, std::nullopt, path, grants, std::vector<std::string>{}, key);
  const double after = peak_mib();
  std::filesystem::remove_all(folder);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().message.c_str());
    return 1;
  }
  const double page_mib = double(saved->bytes) / (1024.0 * 1024.0);
  std::printf("page %.1f MiB, peak before %.1f MiB, after %.1f MiB, growth %.2f x the page\n",
              page_mib, before, after, (after - before) / page_mib);
  return 0;
}
