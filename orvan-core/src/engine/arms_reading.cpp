// The steps of the commands that read records, each in the caller's sight.

#include "engine/arms.hpp"
#include "orvan/core/records/csv.hpp"
#include "orvan/core/records/locate.hpp"
#include "orvan/core/records/reading.hpp"
#include "records/related.hpp"
#include "schema_changes/relationships.hpp"

namespace orvan::core {

namespace {

// Both arms of the conditional are lvalues, so a reference is returned and no Find is copied. The
// empty find is static because callers keep the reference across further calls; a local one would
// be gone by then. When the command has a find, the reference is good for as long as the command
// itself.
const Find& or_everything(const std::optional<Find>& find) {
  static const Find everything{};
  return find ? *find : everything;
}

}  // namespace

// The caller's sight is worked out before the read and handed to it, so the record layer applies
// it. The command carries ids and no criteria, so there is no find to check for hidden fields as
// in QueryRows.
Answer Arms::run(Engine& e, const Caller& c, const command::ReadRecords& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  auto read = read_records(e.db_, a.table, a.ids, *seen);
  if (!read) return failed(std::move(read.error()));
  return Response(response::Records{std::move(read->columns), std::move(read->rows)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::QueryRows& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  const Find& find = or_everything(a.find);
  // This has to come before the query. A criterion on a hidden field would tell the caller about
  // its values through which rows come back, even if the column itself were left out of the page.
  if (Check ok = e.refuse_hidden(c.user_id, c.at_host, a.table, find.requests); !ok)
    return failed(std::move(ok.error()));
  auto page = query_rows_found(e.db_, a.table, find, a.sort, a.offset, a.limit, *seen);
  if (!page) return failed(std::move(page.error()));
  return Response(response::Rows{std::move(*page)});
}

// Takes the same steps as QueryRows, but passes no offset or limit, so the ids answer the find as
// a whole and not one page of it. The check for hidden fields matters here too: bare ids would
// still show which records met a criterion.
Answer Arms::run(Engine& e, const Caller& c, const command::FoundIds& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  const Find& find = or_everything(a.find);
  if (Check ok = e.refuse_hidden(c.user_id, c.at_host, a.table, find.requests); !ok)
    return failed(std::move(ok.error()));
  auto ids = found_ids(e.db_, a.table, find, a.sort, *seen);
  if (!ids) return failed(std::move(ids.error()));
  return Response(response::Ids{std::move(*ids)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::LocateRecord& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  // The find is not checked for hidden fields here: the record layer compiles it against
  // the veiled table and refuses such a criterion itself.
  auto where = locate_record(e.db_, a.table, a.id, or_everything(a.find), a.sort, *seen, a.made);
  if (!where) return failed(std::move(where.error()));
  // A position is the one good outcome and is answered first. What follows words a refusal, so the
  // id and the table's label are prepared only when a message needs them.
  if (const auto* at = std::get_if<locate::At>(&*where))
    return Response(response::Located{at->position});

  const std::string id = std::to_string(a.id);
  const std::string name = e.label(a.table);
  const Said::Params params{{"id", id}, {"table", name}};
  if (std::holds_alternative<locate::NotTheOne>(*where))
    return failed(CommandError::invalid(
        fmt::format("Record {} in '{}' isn't the one this link was made for: it was added "
                    "later, or in another copy of this file.",
                    id, name),
        Said("record.notTheOne", params)));
  // A caller whose role sees part of the table is never told why a record is not there.
  if (seen->row_filter)
    return failed(CommandError::invalid(
        fmt::format("There is no record {} in '{}' that you can see.", id, name),
        Said("record.noneInSight", params)));
  // Callers with a row filter have been answered above, so the deletion may be told here. A Gone
  // whose `deleted` is false falls through to the general refusal below.
  if (const auto* gone = std::get_if<locate::Gone>(&*where); gone && gone->deleted)
    return failed(CommandError::not_found(
        fmt::format("record {} in '{}' any more — it has been deleted", id, name),
        Said("record.deleted", params)));
  return failed(CommandError::not_found(fmt::format("record {} in '{}'", id, name),
                                        Said("record.none", params)));
}

Answer Arms::run(Engine& e, const Caller& c, const command::ExportCsv& a) {
  // The path names a place on the host, so a caller elsewhere is refused before the export is
  // started. ExportCsvText serves such a caller by returning the text in the answer.
  if (!c.at_host)
    return failed(CommandError::denied(
        "write a file on the host — an export you make from this computer is saved on this "
        "computer",
        Said("denied.exportAtHost")));
  // A caller at the host is the sole kind that gets this far, and the export is given a default
  // Sight, with no row filter set, instead of one asked from the engine.
  auto written = export_csv(e.db_, a.table, a.find, a.sort, a.path, records::Sight{});
  if (!written) return failed(std::move(written.error()));
  return Response(response::Exported{*written});
}

Answer Arms::run(Engine& e, const Caller& c, const command::ExportCsvText& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  auto csv = export_csv_text(e.db_, a.table, a.find, a.sort, *seen);
  if (!csv) return failed(std::move(csv.error()));
  return Response(response::CsvText{std::move(csv->text), csv->records});
}

}  // namespace orvan::core

namespace orvan::core {

Answer Arms::run(Engine& e, const Caller& c, const command::RelatedRows& a) {
  auto join = core::relationship(e.db_, a.relationship);
  if (!join) return failed(std::move(join.error()));
  auto own = e.sight(c.user_id, c.at_host, a.table);
  if (!own) return failed(std::move(own.error()));
  records::Sight far;
  // The pair holds the near end first and the far end second, as seen from the command's table. A
  // hidden near field is refused in the words used for a field that does not exist, so the refusal
  // does not give away that it is there.
  if (auto ends = join->other_end(a.table.text())) {
    // Following a join through a field kept from the caller would tell them its value.
    for (const Identifier& near : ends->first.fields)
      if (own->hidden.contains(near))
        return failed(DbError::invalid(fmt::format("there is no field '{}'", near.text())));
    // The command names just its own table. Which other table is read is known once the join is
    // found, so the right to read it is asked here, before its sight is worked out.
    const Identifier far_table = ends->second.table;
    if (Check ok = e.authorise_need(c.user_id, c.at_host, Need::read(far_table)); !ok)
      return failed(std::move(ok.error()));
    auto seen = e.sight(c.user_id, c.at_host, far_table);
    if (!seen) return failed(std::move(seen.error()));
    far = std::move(*seen);
  }
  // Without another end the record layer refuses the relationship itself.
  auto page = related_rows(e.db_, a.relationship, a.table, a.id, a.sort, a.offset, a.limit,
                           own->row_filter, far);
  if (!page) return failed(std::move(page.error()));
  return Response(response::Rows{std::move(*page)});
}

}  // namespace orvan::core
