// An argument vector as main receives one, built from strings for the unit
// tests: count() texts, then a null pointer.
#pragma once

#include <string>
#include <utility>
#include <vector>

class MainArguments {
public:
    explicit MainArguments(std::vector<std::string> texts) : texts_(std::move(texts)) {
        for (std::string& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    // The pointers lead into the object's own strings.
    MainArguments(const MainArguments&) = delete;
    MainArguments& operator=(const MainArguments&) = delete;

    int count() const { return static_cast<int>(texts_.size()); }
    char** vector() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The vector of a run named "lowren" with `arguments` after the name.
inline MainArguments lowren_arguments(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "lowren");
    return MainArguments(std::move(arguments));
}
