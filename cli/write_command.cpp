/*
 * Turns the options of the write subcommand into one job::JobOptions and runs the job with it.
 * DeclareWrite binds the options to a CommandLine, and its final callback, after parsing, puts a
 * combination that cannot be carried out into line.refusal. RunWriteCommand later reads the same
 * CommandLine and picks the path: RunWrite for a single module, RunWriteMany for several ports.
 */
#include "write_command.h"

#include <CLI/CLI.hpp>

#include "host_files.h"
#include "module_session.h"
#include "option_values.h"
#include "progress.h"
#include "subcommands.h"
#include "write_many.h"
#include "write_module.h"

namespace cli {

int RunWrite(const CommonOptions& options, const std::string& image, const job::JobOptions& jobOptions,
             RunOutcome& outcome) {
  // Locals are destroyed in reverse order, so the engine outlives the guard and the view.
  engine::Engine engine;
  InterruptGuard guard(InterruptedAgainText({options.port}));
  ProgressView view(IsTerminal(stdout));
  return WriteModule(engine, options, image, jobOptions, view, outcome);
}

void DeclareWrite(CLI::App& command, CommandLine& line) {
  command.add_option("IMAGE", line.image, "The firmware image file")->required();
  CLI::Option* erase =
      command
          .add_option("--erase", line.eraseScope,
                      "What to erase when the image's area is not blank: all (the whole flash) or needed (the "
                      "sectors that the image covers)")
          ->check(CLI::IsMember({"all", "needed"}))
          ->capture_default_str();
  command.add_flag("--skip-identical", line.skipIdentical,
                   "Compare each sector that the image covers with the module's CRC-32 and CRC-16 first; erase and "
                   "program only the sectors that differ (sectors beyond the image stay as they are)");
  command.add_flag("--resume", line.resume,
                   "Go on with a write that a lost line interrupted: the sectors are compared with the image up to "
                   "the first that differs, which and every one after it are erased and programmed");
  command.add_flag("--no-compress", line.noCompress,
                   "Send the image's blocks of 16 KiB as they are, without compressing them (a burner without "
                   "block writes gets 1024-byte pieces either way)");
  AddBurnerSpeedOption(command, line.burnerSpeed, "Line speed while the burner works (see the table below)");
  command.footer(BurnerSpeedTable() + "\n" + command.get_footer());
  // The callback holds line by reference, so the CommandLine must outlive parsing. The count tells
  // a typed --erase from the default: --resume alone passes even if eraseScope is "all" by
  // default.
  command.final_callback([&line, erase] {
    line.eraseGiven = erase->count() > 0;
    if ((line.skipIdentical || line.resume) && line.eraseGiven && line.eraseScope == "all") {
      line.refusal = std::string(line.resume ? "--resume" : "--skip-identical") +
                     " erases only sectors that differ; it cannot go with --erase all";
    }
  });
}

void RunWriteCommand(const CommandLine& line, RunOutcome& outcome) {
  job::JobOptions jobOptions;
  jobOptions.erase = line.eraseScope == "needed" ? job::EraseScope::kNeeded : job::EraseScope::kAll;
  // Resuming relies on the sector comparison, so --resume switches it on without --skip-identical.
  jobOptions.skipIdentical = line.skipIdentical || line.resume;
  jobOptions.resume = line.resume;
  jobOptions.retries = line.common.retries;
  jobOptions.speed = line.burnerSpeed;
  jobOptions.crcInStretches = true;
  jobOptions.blockWrites = line.noCompress ? job::BlockWrites::kPlain : job::BlockWrites::kCompressed;
  if (line.ports.size() > 1) {
    // Each port fills an outcome of its own there; only the exit code comes back into this one.
    outcome.exitCode = RunWriteMany(line.ports, line.common, line.image, jobOptions);
  } else {
    outcome.exitCode = RunWrite(line.common, line.image, jobOptions, outcome);
  }
}

}  // namespace cli
