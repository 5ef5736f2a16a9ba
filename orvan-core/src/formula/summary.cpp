#include <fmt/core.h>

#include "formula/parser_internal.hpp"

namespace orvan::core::formula {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class T>
void note(std::vector<T>& list, const T& item) {
  for (const auto& x : list) {
    if (x == item) return;
  }
  list.push_back(item);
}

// The sum of an integer column without SQLite's sum(), which raises an error when the
// running total leaves the 64-bit range and so would leave every record unreadable. The
// high 32 bits (signed) and the low 32 bits (never negative) are summed apart, where
// neither can overflow; the carry of the low sum moves to the high one, and the two put
// together overflow exactly when the total does, which then carries on in floating point,
// and the guard around it gives NULL. SQLite works out an aggregate written several times
// in one query once.
std::string exact_sum(const std::string& f) {
  return fmt::format(
      "((sum({0} >> 32) + (sum({0} & 4294967295) >> 32)) * 4294967296 + "
      "(sum({0} & 4294967295) & 4294967295))",
      f);
}

}  // namespace

// A correlated subquery over the far table. A relationship from a table to itself would
// have the inner table hide the outer one, so the far table then goes by an alias.
Operand Parser::summary(std::string_view upper, std::size_t at) {
  auto rel = name_argument(upper, a_relationship, at);
  if (!rel) return std::unexpected(std::move(rel.error()));
  const Reach* reach = nullptr;
  for (const auto& r : around.reaches) {
    if (same_name(r.name, rel->first)) {
      reach = &r;
      break;
    }
  }
  if (reach == nullptr) {
    return refuse(rel->second,
                  fmt::format("there is no relationship called '{}' from '{}'. Join the tables "
                              "on the Tables and fields screen first, and then a formula can "
                              "summarise across it.",
                              rel->first, around.table.display_name),
                  Said("formula.noSuchRelationship",
                       {{"name", rel->first}, {"table", around.table.display_name}}));
  }
  const FieldDef* far_field = nullptr;
  if (upper != "COUNTOF") {
    if (auto r = expect(","); !r) return std::unexpected(std::move(r.error()));
    auto name = name_argument(upper, a_summarised_field, at);
    if (!name) return std::unexpected(std::move(name.error()));
    far_field = field_named(reach->table.fields, name->first);
    if (far_field == nullptr) {
      return std::unexpected(no_such_field(name->second, name->first, reach->table.display_name));
    }
    if (far_field->summarises) {
      return refuse(
          name->second,
          fmt::format("'{}' on {} summarises other records itself, and {} can only summarise "
                      "what is stored there. Summarise the fields it is worked out from instead.",
                      far_field->display_name, reach->table.display_name, upper),
          Said("formula.summaryOfSummary", {{"field", far_field->display_name},
                                            {"table", reach->table.display_name},
                                            {"function", std::string(upper)}}));
    }
  }
  if (auto r = expect(")"); !r) return std::unexpected(std::move(r.error()));

  const bool self = reach->table.ident == around.table.ident;
  const Identifier far_name = self ? Identifier("_far") : reach->table.ident;
  std::string condition;
  for (std::size_t i = 0; i < reach->near.size() && i < reach->far.size(); ++i) {
    if (i > 0) condition += " AND ";
    condition += fmt::format("{} = {}", qualified(far_name, reach->far[i]),
                             qualified(around.table.ident, reach->near[i]));
  }

  std::string agg;
  Kind kind = Kind::whole();
  if (far_field == nullptr) {
    agg = "count(*)";
  } else {
    std::string f = far_field->ident.quoted();
    Kind k = Kind::of(far_field->field_type);
    if (upper == "SUMOF") {
      if (!k.is_numeric() && !k.is(Kind::Sort::Amount)) {
        return refuse(
            at,
            fmt::format("SUMOF adds numbers up, and '{}' holds {}", far_field->display_name,
                        k.word()),
            with_kind(Said("formula.sumNeedsNumbers", {{"field", far_field->display_name}}), "kind",
                      k));
      }
      agg = k.is(Kind::Sort::Number) ? fmt::format("coalesce(sum({}), 0)", f)
                                     : guarded(fmt::format("coalesce({}, 0)", exact_sum(f)));
      kind = k;
    } else if (upper == "AVERAGEOF") {
      if (k.is_numeric()) {
        agg = fmt::format("avg({})", f);
        kind = Kind::number();
      } else if (k.is(Kind::Sort::Amount)) {
        agg = guarded(round_divide(exact_sum(f), fmt::format("count({})", f)));
        kind = k;
      } else {
        return refuse(
            at,
            fmt::format("AVERAGEOF needs numbers, and '{}' holds {}", far_field->display_name,
                        k.word()),
            with_kind(Said("formula.averageNeedsNumbers", {{"field", far_field->display_name}}),
                      "kind", k));
      }
    } else {
      if (k.is(Kind::Sort::YesNo)) {
        return refuse(at,
                      fmt::format("'{}' is a yes-or-no field, so it has no least or greatest",
                                  far_field->display_name),
                      Said("formula.noLeastOrGreatest", {{"field", far_field->display_name}}));
      }
      agg = fmt::format("{}({})", upper == "LEASTOF" ? "min" : "max", f);
      kind = k;
    }
  }

  note(summarises, reach->name);
  if (far_field != nullptr) note(reads_far, std::pair{reach->table.ident, far_field->ident});
  for (const auto& n : reach->near) {
    if (n.text() != "_id") note(uses, n);
  }
  std::string from = self ? fmt::format("{} AS {}", reach->table.ident.quoted(), far_name.quoted())
                          : reach->table.ident.quoted();
  return Value{std::nullopt, fmt::format("(SELECT {} FROM {} WHERE {})", agg, from, condition),
               kind};
}

}  // namespace orvan::core::formula
