#include <cstring>

#include "lowren.h"
#include "names.h"
#include "platform/platform.h"

namespace {

// The new name is built here; no name the pass handles is longer.
char new_name[platform::max_name_length + 1];

bool holds_wildcard(const char* name) { return name[first_wildcard(name)] != '\0'; }

DirectoryRule directory_rule() {
    switch (directory_mode) {
        case directories_to_lower_case: return DirectoryRule::lower_case;
        case directories_capitalised: return DirectoryRule::capitalised;
        default: return DirectoryRule::passed_over;
    }
}

// The rename pass goes on whatever the rename answers.
void rename_ignoring_result(const char* from, const char* to, const platform::NameFacts& facts) {
    platform::rename_entry(from, to, facts);
}

void pass_over(const RenameSteps& steps, const char* name, PassOver reason,
               const platform::NameFacts& facts) {
    if (steps.pass_over != nullptr) steps.pass_over(name, reason, facts);
}

}  // namespace

const RenameSteps system_steps = {platform::name_status, rename_ignoring_result, nullptr};

void rename_name(const char* name, const RenameSteps& steps) {
    const platform::NameFacts unknown;
    if (std::strlen(name) > platform::max_name_length) {
        return pass_over(steps, name, PassOver::too_long, unknown);
    }
    // A pattern that matched nothing is never looked up.
    if (holds_wildcard(name)) return pass_over(steps, name, PassOver::holds_wildcard, unknown);
    const platform::NameFacts facts = steps.query_status(name);
    if (facts.status == platform::NameStatus::missing) {
        return pass_over(steps, name, PassOver::missing, facts);
    }

    // Only the final name changes case: on a system that tells case apart a
    // lower-cased directory part would name another directory.
    NameRules rules;
    rules.force = force_rename != 0;
    rules.directories = directory_rule();
    switch (
        apply_name_rules(name, facts.status == platform::NameStatus::directory, rules, new_name)) {
        case NameRule::rename: break;
        case NameRule::directory_not_asked:
            return pass_over(steps, name, PassOver::directory_not_asked, facts);
        case NameRule::protected_name:
            return pass_over(steps, name, PassOver::protected_name, facts);
    }
    steps.rename(name, new_name, facts);
}

int run_lowren(int count, char** arguments, const RenameSteps& steps) {
    force_rename = 0;
    directory_mode = directories_passed_over;
    OptionGroup options = parse_options(count, arguments);
    if (options == usage_wanted) {
        print_usage(arguments[0]);
        return 1;
    }
    for (int i = options + 1; i < count; ++i) rename_name(arguments[i], steps);
    platform::end_run();
    return 0;
}

int lowren_main(int count, char** arguments) { return run_lowren(count, arguments, system_steps); }
