// The planning step: the rename pass's status query answered by the
// forecast of the platform layer, which the renames planned so far
// correct, and its rename by a forecast that plans the rename and says
// what lowren would do.
#include "args/argument_list.h"
#include "lowren.h"
#include "platform/forecast/forecast.h"
#include "platform/forecast/planned_renames.h"
#include "preview/preview.h"
#include "preview/reasons.h"
#include "report.h"

namespace {

constexpr const char* out_of_memory_message =
    "lowren-preview: out of memory while planning: the names after the lines above were not "
    "looked at\n";
constexpr int out_of_memory_status = 255;

platform::PlannedRenames plan;
platform::StatusNote latest_note = platform::StatusNote::none;
Tally tally;

// The arguments were built when planning begins: what lowren's message
// says would not be true. What was said so far goes out first, then this
// program's own words, and the exit status of every run out of memory.
[[noreturn]] void run_out_of_memory() {
    flush_lines();
    write_message(platform::OutputStream::standard_error, out_of_memory_message);
    flush_lines();
    platform::exit_process(out_of_memory_status);
}

void say(const char* name, const Said& said) {
    count_verdict(&tally, said.verdict);
    if (said.verdict == Verdict::unknowable) {
        write_unknowable_line(platform::OutputStream::standard_output, name, said.text);
    } else {
        write_reason_line(platform::OutputStream::standard_output, name, said.text);
    }
}

platform::NameFacts planned_status(const char* name) {
    return platform::forecast_status(name, plan, &latest_note);
}

void planned_rename(const char* from, const char* to, const platform::NameFacts& facts) {
    const platform::RenameForecast forecast = platform::forecast_rename(from, to, facts, plan);
    switch (forecast.forecast) {
        case platform::EntryRename::done:
            if (forecast.rename.name_now != nullptr &&
                !platform::plan_rename(&plan, forecast.rename)) {
                run_out_of_memory();
            }
            count_verdict(&tally, Verdict::as_the_rules_say);
            write_rename_line(platform::OutputStream::standard_output, from, to);
            return;
        case platform::EntryRename::out_of_memory: run_out_of_memory();
        default: say(from, forecast_said(forecast.forecast, to)); return;
    }
}

void passed_over(const char* name, PassOver reason, const platform::NameFacts& /*facts*/) {
    say(name, pass_over_said(name, reason, latest_note));
}

const RenameSteps planning_steps = {planned_status, planned_rename, passed_over};

}  // namespace

int run_preview(int count, char** arguments) {
    platform::start_plan(&plan);
    tally = Tally{};
    latest_note = platform::StatusNote::none;
    const int status = run_lowren(count, arguments, planning_steps);
    platform::end_forecast();
    platform::end_plan(&plan);
    flush_lines();
    return status == usage_error_status ? usage_error_status : companion_exit_status(tally);
}
