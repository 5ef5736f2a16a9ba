/*
 * Derives the facts about each command kind from ORVAN_COMMAND_TABLE and implements Command, a
 * tagged union kept as an index and raw storage. The table is expanded several times: into
 * facts_table, into need_of and since_of overloads, and into compile-time checks against the JSON
 * form. Command's copying, moving, destruction and comparison go through kind_ops, indexed by the
 * kind held. Permission and release queries visit the held arguments and let overload resolution
 * pick the rule.
 */
#include "orvan/core/protocol/command.hpp"

#include "protocol/command_tagging.hpp"
#include "orvan/core/protocol/response.hpp"

namespace orvan::core {

namespace {

using Level = Need::Level;

// ---- the facts of each kind, from the table ----

constexpr unsigned writes_bit = 1, prunes_bit = 2, checkpoints_bit = 4;
// The table's flags column is pasted after flags_, so an entry of _ lands on this name and means
// no flags.
constexpr unsigned flags__ = 0;
constexpr unsigned flags_C = checkpoints_bit;
constexpr unsigned flags_PC = prunes_bit | checkpoints_bit;
constexpr unsigned flags_WC = writes_bit | checkpoints_bit;
constexpr unsigned flags_WPC = writes_bit | prunes_bit | checkpoints_bit;

#define ORVAN_RESPONSE_WORD(word, Name) #word,
// Kept in table order, so a word's position is the answer index stored in the facts.
constexpr std::string_view response_words[] = {ORVAN_RESPONSE_TABLE(ORVAN_RESPONSE_WORD)};
#undef ORVAN_RESPONSE_WORD

consteval std::size_t answer_index(std::string_view word) {
  for (std::size_t i = 0; i < std::size(response_words); ++i) {
    if (response_words[i] == word) return i;
  }
  // Being consteval, the function turns a misspelled answer word into a compile error when this
  // throw is reached.
  throw "the table names a response kind that does not exist";
}

#define ORVAN_COMMAND_FACTS(word, Name, need, since, flags, notice, answer) \
  CommandFacts{#word,                                                       \
               #Name,                                                       \
               std::is_empty_v<command::Name>,                              \
               Level::need,                                                 \
               (flags_##flags & writes_bit) != 0,                           \
               (flags_##flags & prunes_bit) != 0,                           \
               (flags_##flags & checkpoints_bit) != 0,                      \
               NoticeAfter::notice,                                         \
               answer_index(#answer)},
constexpr CommandFacts facts_table[] = {ORVAN_COMMAND_TABLE(ORVAN_COMMAND_FACTS)};
#undef ORVAN_COMMAND_FACTS

// Guards the loops and lookups that run to command_kind_count over this table.
static_assert(std::size(facts_table) == command_kind_count);
// The JSON form names each kind as the table does, read from the same table.
static_assert([] {
  for (std::size_t i = 0; i < command_kind_count; ++i) {
    const auto& v = json::CommandTagging::variants[i];
    if (v.word != facts_table[i].word || v.name != facts_table[i].name ||
        v.unit != facts_table[i].unit)
      return false;
  }
  return true;
}());

// ---- permission ----

// The table a Read or Change need names: the `table` argument, or the table of the
// report or query the command carries.
template <class A>
requires requires(const A& a) { a.table; }
// Chosen for arguments with a `table` member of their own; the overloads below reach into the
// report or query instead.
Identifier table_of(const A& a) { return a.table; }
Identifier table_of(const command::SaveReport& a) { return a.report.table; }
Identifier table_of(const command::RunReport& a) { return a.report.table; }
Identifier table_of(const command::SaveQuery& a) { return a.query.table; }
Identifier table_of(const command::RunQuery& a) { return a.query.table; }

template <Level L, class A>
Need need_at(const A& a) {
  // With if constexpr, table_of is instantiated for Read and Change alone, so commands at other
  // levels need no table.
  if constexpr (L == Level::Read)
    return Need::read(table_of(a));
  else if constexpr (L == Level::Change)
    return Need::change(table_of(a));
  else
    return Need::of(L);
}

// Makes one overload per kind, with the level from the table fixed at compile time.
#define ORVAN_NEED_OF(word, Name, need, ...) \
  Need need_of(const command::Name& a) { return need_at<Level::need>(a); }
ORVAN_COMMAND_TABLE(ORVAN_NEED_OF)
#undef ORVAN_NEED_OF

// ---- oldest release ----

template <class A>
Release since_r141(const A&) {
  return release_1_4_1;
}
template <class A>
Release since_r150(const A&) {
  return release_1_5_0;
}
template <class A>
Release since_r160(const A&) {
  return release_1_6_0;
}

// A one_of rule with several values came with 1.5.0.
Release since_rules(const command::SetFieldRules& a) {
  // One rule with several values is enough to raise the whole command to 1.5.0; otherwise the
  // answer is 1.4.1.
  for (const Rule& rule : a.rules) {
    const auto* one_of = std::get_if<rule::OneOf>(&rule);
    if (one_of && one_of->several) return release_1_5_0;
  }
  return release_1_4_1;
}

// Crosstabs with inner levels came with 1.6.0.
bool has_inner_levels(const Report& report) {
  const auto* crosstab = std::get_if<layout::Crosstab>(&report.layout);
  // get_if gives null for any other layout, which then counts as having no inner levels.
  return crosstab && (!crosstab->down_inner.empty() || !crosstab->across_inner.empty());
}
template <class A>
Release since_crosstab(const A& a) {
  return has_inner_levels(a.report) ? release_1_6_0 : release_1_4_1;
}

// The `since` column picks the function by pasting: r150 calls since_r150, which ignores the
// arguments, while rules and crosstab look inside them.
#define ORVAN_SINCE_OF(word, Name, need, since, ...) \
  Release since_of(const command::Name& a) { return since_##since(a); }
ORVAN_COMMAND_TABLE(ORVAN_SINCE_OF)
#undef ORVAN_SINCE_OF

}  // namespace

std::span<const CommandFacts> command_table() { return facts_table; }

// Linear search for an exact word; the result indexes command_table(), and an unknown word gives
// nullopt.
std::optional<std::size_t> command_kind(std::string_view word) {
  for (std::size_t i = 0; i < command_kind_count; ++i) {
    if (facts_table[i].word == word) return i;
  }
  return std::nullopt;
}

std::string_view level_name(Need::Level level) {
  // Indexed by the enum's value, so the names must stay in the order of Need::Level.
  static constexpr std::string_view names[] = {"Nothing",     "Read",   "Change",    "Schema",
                                               "SchemaCheck", "Styles", "Administer"};
  return names[static_cast<std::size_t>(level)];
}

// ---- the tagged union's own operations: one table entry per kind ----

namespace {

template <std::size_t I>
using Args = command::type_at<I>;

// The operations on one kind's arguments in raw storage. copy and move construct at `to`, which
// must hold no live object; move leaves the object at `from` alive, still to be destroyed. Each
// may be used only on storage holding that kind.
struct KindOps {
  void (*copy)(std::byte* to, const std::byte* from);
  void (*move)(std::byte* to, std::byte* from);
  void (*destroy)(std::byte* at);
  bool (*equal)(const std::byte* a, const std::byte* b);
};

template <std::size_t I>
constexpr KindOps ops_of() {
  using A = Args<I>;
  // The unary plus turns each captureless lambda into a plain function pointer.
  return KindOps{
      +[](std::byte* to, const std::byte* from) {
        ::new (static_cast<void*>(to)) A(*std::launder(reinterpret_cast<const A*>(from)));
      },
      +[](std::byte* to, std::byte* from) {
        ::new (static_cast<void*>(to)) A(std::move(*std::launder(reinterpret_cast<A*>(from))));
      },
      +[](std::byte* at) { std::launder(reinterpret_cast<A*>(at))->~A(); },
      +[](const std::byte* a, const std::byte* b) {
        return *std::launder(reinterpret_cast<const A*>(a)) ==
               *std::launder(reinterpret_cast<const A*>(b));
      },
  };
}

constexpr auto kind_ops = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<KindOps, sizeof...(I)>{ops_of<I>()...};
}
(std::make_index_sequence<command_kind_count>{});

// Command's moves are noexcept, so an argument type that threw while moving would terminate the
// program.
static_assert(std::is_nothrow_move_constructible_v<command::QueryRows> &&
              std::is_nothrow_move_constructible_v<command::Grant> &&
              std::is_nothrow_move_constructible_v<command::SetFieldDefault>);

}  // namespace

Command::Command() : Command(command::Ping{}) {}
Command::Command(const Command& other) : index_(other.index_) {
  // The index is set first, in the initializer, and picks the operation that fits the other's
  // storage.
  kind_ops[index_].copy(storage_, other.storage_);
}
Command::Command(Command&& other) noexcept : index_(other.index_) {
  kind_ops[index_].move(storage_, other.storage_);
}
Command& Command::operator=(const Command& other) {
  if (this != &other) {
    // The copy is made before anything is given up, so if it throws, the old value is still
    // intact.
    Command copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Command& Command::operator=(Command&& other) noexcept {
  // Without this test a self-move would destroy the very object it then reads.
  if (this != &other) {
    // Must run under the old index, before the next line replaces it. The moved-from command keeps
    // its index and a live object, which its own destructor ends.
    kind_ops[index_].destroy(storage_);
    index_ = other.index_;
    kind_ops[index_].move(storage_, other.storage_);
  }
  return *this;
}
Command::~Command() { kind_ops[index_].destroy(storage_); }

bool operator==(const Command& a, const Command& b) {
  // The index test comes first because `equal` reads both storages as the same type.
  return a.index_ == b.index_ && kind_ops[a.index_].equal(a.storage_, b.storage_);
}

Need Command::required_permission() const {
  // The need can depend on the arguments, as Read and Change name the table the command works on.
  return visit([](const auto& a) { return need_of(a); });
}

Release Command::since() const {
  return visit([](const auto& a) { return since_of(a); });
}

}  // namespace orvan::core
