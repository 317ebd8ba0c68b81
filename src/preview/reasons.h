// What lowren-preview says of a name that lowren would not rename, in
// plain words, and how that counts for the exit status.
#pragma once

#include "lowren.h"
#include "platform/forecast/forecast.h"
#include "report.h"

struct Said {
    Verdict verdict;
    // The reason, or for Verdict::unknowable why only trying would show.
    const char* text;
};

// Why the rename pass passed over `name` before asking for its rename;
// `note` is what the status query found beyond its facts.
Said pass_over_said(const char* name, PassOver reason, platform::StatusNote note);

// What a forecast other than EntryRename::done and EntryRename::out_of_memory
// says of a rename to `to`, in the words of sentences.h. The text lasts
// until the next call.
Said forecast_said(platform::EntryRename forecast, const char* to);
