#pragma once

// The records a relationship ties to one record, a page at a time, in the caller's sight:
// the rows of a form's related panel, the count shown before a record or its join fields
// change, the rows a report follows. Either end of the relationship may be the start; a
// relationship from a table to itself starts from its from side.
//
// Three statements make the page besides reading the starting record: the count of the
// related table as the caller sees it, the count of the related records, and the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/records/row.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/records/sort_key.hpp"

namespace orvan::core {

// The page of records of the far table whose join fields hold the join values of record
// `id` of `table`, sorted by `sort` (fields the caller sees in the far table) then by id.
// `start_filter` is the caller's row filter on `table`: a record it hides is as missing
// as one that does not exist. `sight` is the caller's sight of the far table: hidden
// fields are neither listed, sorted on nor joined on, and its row filter narrows the
// records and both counts. A limit of 0 counts as 1, one above 1000 as 1000. A starting
// record with an empty join field relates to nothing (offset 0, total 0). Refusals:
// "join.noSuch", "join.notFrom", "sight.noSuchRecord", "schema.noSuchField" for a sort
// key, "there is no field '{}'" for a join field that is missing or hidden, and a join value the
// far field cannot hold. Changes nothing.
DbResult<RowPage> related_rows(Database& db, std::string_view relationship, const Identifier& table,
                               std::int64_t id, const std::vector<SortKey>& sort,
                               std::uint64_t offset, std::uint32_t limit,
                               const std::optional<std::string>& start_filter,
                               const records::Sight& sight);

// What a new record of `far_table` is given so that it relates to record `id` of `table`
// through `relationship`: each far join field with the record's join value, carried over
// to the far field's type. `near_sight` is the caller's sight of `table`. A record added
// without it would belong to nothing, so it refuses, in this order: "join.noSuch";
// "join.notFrom" when the relationship does not join `table` to `far_table`;
// "related.recordNumber" when a far join field is the record number, which a record is
// only given as it is made; "related.nearHidden" naming the near join fields the caller
// may not see; "sight.noSuchRecord"; "related.emptyKey" naming the near join fields that
// are empty on the record (null, or text that is blank once trimmed); a join value the
// far field cannot hold. Changes nothing.
DbResult<FieldValues> related_fills(Database& db, std::string_view relationship,
                                    const Identifier& table, std::int64_t id,
                                    const Identifier& far_table, const records::Sight& near_sight);

}  // namespace orvan::core
