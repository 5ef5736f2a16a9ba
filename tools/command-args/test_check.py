"""The command argument check on a small table and bodies of its own: reads the table
declares pass, and each undeclared read is one fault, however the body comes to it."""
import os
import tempfile
import textwrap
import unittest

import check

TABLE = textwrap.dedent('''\
    // ORVAN_SHELL_COMMAND(name, runs, args, answer) in a comment is no line
    ORVAN_SHELL_COMMAND(open_file, main, "{ path: string; createAs: string | null }", "null")
    ORVAN_SHELL_COMMAND(print_it, main,
                        "{ paper: 'a4' | 'letter'; "
                        "margins?: { top: number; left: number } }",
                        "null")
    ORVAN_SHELL_COMMAND(close_it, main, "void", "null")
    ORVAN_SHELL_COMMAND(run_it, task, "{ path: string; plan: Plan; options: Options }", "null")
    ''')

BODIES = textwrap.dedent('''\
    namespace orvan::shell::commands {
    namespace {
    // The file, once granted: "path" and "options".
    std::expected<Asked, JsonText> granted(Shell& shell, const Arguments& args) {
      auto path = args.text("path");
      auto options = args.record<app::ReadOptions>("options");
      return Asked{*path, *options};
    }
    template <class Work>
    Answer on_window(Shell& shell, const Call& call, Work work) {
      return work(Arguments(call.command, call.args));
    }
    }  // namespace

    Answer open_file(Shell& shell, const Call& call) {
      const Arguments args(call.command, call.args);
      // args.text("ghost") in a comment reads nothing
      auto path = args.text("path");
      auto as = args.optional_text("createAs");
      if (path->starts_with("https://")) return refuse("a quote ' and a brace { in words");
      return json_null();
    }

    Answer print_it(Shell& shell, const Call& call) {
      const Arguments args(call.command, call.args);
      auto paper = args.text("paper");
      auto top = args.number("top");
      return json_null();
    }

    Answer close_it(Shell& shell, const Call& call) {
      return on_window(shell, call, [](const Arguments& args) {
        auto why = args.text("why");
        return json_null();
      });
    }

    Answer run_it(Shell& shell, const Call& call) {
      const Arguments args(call.command, call.args);
      auto asked = granted(shell, args);
      auto plan = args.record<orvan::import::ImportPlan>("plan");
      return json_null();
    }
    }  // namespace orvan::shell::commands
    ''')


def write(root, relative, text):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class CommandArgs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        write(self.root, check.TABLE, TABLE)
        self.bodies = os.path.join("orvan-shell", "src", "ipc", "commands_files.cpp")

    def tearDown(self):
        self.dir.cleanup()

    def faults(self, bodies):
        write(self.root, self.bodies, bodies)
        return check.check(self.root)

    def test_table_lines_give_their_outer_names(self):
        self.assertEqual(check.table(TABLE), {
            "open_file": {"path", "createAs"},
            "print_it": {"paper", "margins"},
            "close_it": set(),
            "run_it": {"path", "plan", "options"},
        })

    def test_each_undeclared_read_is_one_fault_wherever_the_body_makes_it(self):
        where = "orvan-shell/src/ipc/commands_files.cpp"
        self.assertEqual(self.faults(BODIES), [
            # read inside a lambda the body hands to a helper
            f"{where}: close_it reads `why`, which its table line does not declare",
            # a member of a member is not an argument
            f"{where}: print_it reads `top`, which its table line does not declare",
        ])

    def test_a_read_in_a_helper_counts_for_the_bodies_that_call_it(self):
        planted = BODIES.replace('args.record<app::ReadOptions>("options")',
                                 'args.record<app::ReadOptions>("choices")')
        self.assertIn("orvan-shell/src/ipc/commands_files.cpp: run_it reads `choices`, which its "
                      "table line does not declare", self.faults(planted))

    def test_declared_reads_pass_and_a_command_without_a_body_is_named(self):
        fixed = BODIES.replace('args.number("top")', 'args.record<Margins>("margins")')
        fixed = fixed.replace('auto why = args.text("why");', "")
        self.assertEqual(self.faults(fixed), [])
        self.assertEqual(self.faults(fixed.replace("Answer run_it(", "Answer walk_it(")),
                         [f"{check.TABLE}: no body of run_it found in {check.BODIES}"])


if __name__ == "__main__":
    unittest.main()
