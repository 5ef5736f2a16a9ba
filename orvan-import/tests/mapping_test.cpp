/*
 * Checks how a plan's columns are matched to the fields of an existing table. Mapping::of takes
 * the table and the plan and gives either a mapping or one refusal, and outcome() flattens both to
 * a string so that a table of cases can compare them as text. The plans are built with aimed() for
 * one column and into() for the whole, against the table made by orders(). The later tests look
 * inside a successful mapping, at the widened copy made from it, and at the fields a plan for a
 * new table yields.
 */
#include "orvan/import/lib/mapping.hpp"

#include <gtest/gtest.h>

#include "table_fixture.hpp"

namespace orvan::import {
namespace {

namespace ft = core::field_type;
using core::FieldType;
using core::Identifier;
using testing::field;

// Orders: code text(8), qty integer, total worked out, cost read-only, note memo.
core::TableDef orders() {
  core::TableDef t;
  t.ident = Identifier("orders");
  t.display_name = "Orders";
  // The positions matter: the tests reach fields by index, 1 for Qty, 2 for Total, 4 for Note, so
  // a field added in between would silently change what they set up.
  t.fields = {field("code", "Code", ft::Text{8}), field("qty", "Qty", ft::Integer{}),
              field("total", "Total", ft::Number{}), field("cost", "Cost", ft::Decimal{2}),
              field("note", "Note", ft::Memo{})};
  t.fields[2].calculated = true;
  t.fields[3].read_only = true;
  return t;
}

// A column without a target is one the import leaves out. The name is the column's own and may
// differ from the field's, which lets the cases tell the two apart in a sentence.
PlannedField aimed(std::string name, FieldType type, std::optional<std::string> target) {
  return {std::move(name), std::move(type),
          target ? std::optional(Identifier(*target)) : std::nullopt};
}

// The table name stays empty because the plan aims at an existing table; widening is off and there
// is no update, so required fields are checked.
ImportPlan into(std::vector<PlannedField> fields) {
  return {"", std::move(fields), Identifier("orders"), false, std::nullopt};
}

// The key of a refusal's sentence and its parameters, or "mapped".
std::string outcome(const std::expected<Mapping, ImportError>& m) {
  if (m) return "mapped";
  const auto* c = std::get_if<import_error::Command>(&m.error());
  if (c == nullptr) return "other: " + m.error().text();
  const auto* invalid = std::get_if<core::command_error::Invalid>(&c->error);
  // A refusal tied to a place (at) or lacking a sentence gives this fixed text, so a case that
  // wants a key fails instead of passing on a partial match.
  if (invalid == nullptr || !invalid->said || invalid->at) return "not an invalid sentence";
  std::string out = invalid->said->key;
  // The expected strings list the parameters by name, which is the order they are iterated in
  // here.
  for (const auto& [k, v] : invalid->said->params) out += " " + k + "=" + v;
  return out;
}

TEST(Mapping, RefusalsInPlanOrder) {
  auto code = aimed("Code", ft::Text{8}, "code");
  auto qty = aimed("Qty", ft::Integer{}, "qty");
  auto left_out = aimed("Junk", ft::Boolean{}, std::nullopt);
  core::TableDef required_name = orders();
  required_name.fields[4].required = true;
  core::TableDef defaulted = required_name;
  // Same table as required_name except for the default, so the pair of cases shows that the
  // default alone lifts the refusal.
  defaulted.fields[4].default_value = core::FieldDefault(core::field_default::Today{});
  core::TableDef worked_out_required = orders();
  worked_out_required.fields[2].required = true;
  core::TableDef two_required = required_name;
  // Qty and Note are now both required. Filling just Code must name them in the table's order, Qty
  // first.
  two_required.fields[1].required = true;

  struct Case {
    std::string_view what;
    core::TableDef table;
    ImportPlan plan;
    std::string want;
  };
  // Columns are judged one after another, and the first with a fault decides: a retyped Code hides
  // the worked-out Total behind it, and a read-only Cost is reported before its second use is
  // seen. Types must match exactly, so even text 8 into a memo is refused. When A, B and C all aim
  // at Qty, the sentence names A and B.
  const Case cases[] = {
      {"no columns", orders(), into({}), "import.nothingAimed table=Orders"},
      {"every column left out", orders(), into({left_out, left_out}),
       "import.nothingAimed table=Orders"},
      {"gone", orders(), into({code, aimed("Town", ft::Memo{}, "town")}),
       "import.fieldGone column=Town table=Orders"},
      {"byte for byte", orders(), into({aimed("Code", ft::Text{8}, "Code")}),
       "import.fieldGone column=Code table=Orders"},
      {"worked out", orders(), into({aimed("Sum", ft::Number{}, "total")}),
       "import.workedOut column=Sum field=Total table=Orders"},
      {"read-only", orders(), into({aimed("Price", ft::Decimal{2}, "cost")}),
       "import.readOnly column=Price field=Cost"},
      {"two columns, one between", orders(),
       into({aimed("A", ft::Integer{}, "qty"), left_out, aimed("B", ft::Integer{}, "qty"),
             aimed("C", ft::Integer{}, "qty")}),
       "import.bothFill field=Qty first=A second=B"},
      {"read-only before twice", orders(),
       into({aimed("A", ft::Decimal{2}, "cost"), aimed("B", ft::Decimal{2}, "cost")}),
       "import.readOnly column=A field=Cost"},
      {"text 50 into text 8", orders(), into({aimed("Code", ft::Text{50}, "code")}),
       "import.retyped field=Code table=Orders"},
      {"text without maximum into text 8", orders(), into({aimed("Code", ft::Text{}, "code")}),
       "import.retyped field=Code table=Orders"},
      {"text 8 into memo", orders(), into({aimed("Note", ft::Text{8}, "note")}),
       "import.retyped field=Note table=Orders"},
      {"the first fault wins", orders(),
       into({aimed("Code", ft::Text{}, "code"), aimed("Sum", ft::Number{}, "total")}),
       "import.retyped field=Code table=Orders"},
      {"required unfilled", required_name, into({code, qty}),
       "import.unfilled count=1 fields.1='Note' fields.1.name=Note fields.1Key=import.named "
       "table=Orders"},
      {"two required, in table order", two_required, into({code}),
       "import.unfilled count=2 fields.1='Qty' fields.1.name=Qty fields.1Key=import.named "
       "fields.2='Note' fields.2.name=Note fields.2Key=import.named table=Orders"},
      {"required with a default", defaulted, into({code}), "mapped"},
      {"required and worked out", worked_out_required, into({code}), "mapped"},
      {"text 8 into text 8", orders(), into({code, left_out, qty}), "mapped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(Mapping::of(c.table, c.plan)), c.want) << c.what;
  }

  // an update leaves required fields to its own check
  ImportPlan updating = into({code});
  // The same table and column without an update give import.unfilled for Note, as in the cases
  // above.
  updating.update = update::Updating{{Identifier("code")}, false, false, std::nullopt};
  EXPECT_EQ(outcome(Mapping::of(required_name, updating)), "mapped");
}

TEST(Mapping, TypesAndTargetsPerColumn) {
  auto m = Mapping::of(
      orders(), into({aimed("Junk", ft::Boolean{}, std::nullopt),
                      aimed("Qty", ft::Integer{}, "qty"), aimed("Code", ft::Text{8}, "code")}));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->table, orders());
  // Types follow the order of the plan's columns, not of the table. The left-out column was
  // declared Boolean but is held as a memo.
  EXPECT_EQ(m->types, (std::vector<FieldType>{ft::Memo{}, ft::Integer{}, ft::Text{8}}));
  EXPECT_EQ(m->targets, (std::vector<std::optional<Identifier>>{std::nullopt, Identifier("qty"),
                                                                Identifier("code")}));

  EXPECT_EQ(m->widened({}), *m);
  Widening code{Identifier("code"), "Code", ft::Text{8}, ft::Text{16}, 1, {}};
  // No field is called town, so this widening must change nothing and add no field.
  Widening nowhere{Identifier("town"), "town", ft::Text{8}, ft::Memo{}, 1, {}};
  const Widening both[] = {code, nowhere};
  Mapping wide = m->widened(both);
  // A widening has to reach both the column's type and the field in the mapping's table; the two
  // would disagree if just one changed.
  EXPECT_EQ(wide.types, (std::vector<FieldType>{ft::Memo{}, ft::Integer{}, ft::Text{16}}));
  EXPECT_EQ(wide.table.field(Identifier("code"))->field_type, FieldType(ft::Text{16}));
  EXPECT_EQ(wide.table.fields.size(), orders().fields.size());
  EXPECT_EQ(m->types[2], FieldType(ft::Text{8})) << "the mapping passed in stays as it was";
}

TEST(Mapping, NewFieldsCarryOnlyNameAndType) {
  // With no table to go into, the plan names a new one. Column A still has a target, which must
  // leave no trace in the new field.
  ImportPlan plan{"New",
                  {aimed("A", ft::Decimal{2}, "ignored"), aimed("B", ft::Memo{}, {})},
                  std::nullopt,
                  true,
                  std::nullopt};
  EXPECT_EQ(new_fields(plan),
            (std::vector<core::NewField>{{"A", ft::Decimal{2}, false, false, {}, {}},
                                         {"B", ft::Memo{}, false, false, {}, {}}}));
}

}  // namespace
}  // namespace orvan::import
