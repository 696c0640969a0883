#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace tunelo {

// Runs the welcome window with the licence agreement when the library is loaded without a
// readable file, and answers whether the listener accepted it. A runner that answers nothing
// (a start that shows no window, as tests make) counts as accepted.
class WelcomeWindowRunner {
public:
    WelcomeWindowRunner() = default;

    template <typename Run, typename = std::enable_if_t<std::is_invocable_v<Run &>>>
    WelcomeWindowRunner(Run run) // NOLINT: callables convert, as a std::function would
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Run &>>)
            m_run = [run = std::move(run)]() mutable {
                run();
                return true;
            };
        else
            m_run = [run = std::move(run)]() mutable { return bool(run()); };
    }

    explicit operator bool() const { return bool(m_run); }
    // Whether the start goes on; true when there is no window to run.
    bool operator()() const { return m_run ? m_run() : true; }

private:
    std::function<bool()> m_run;
};

} // namespace tunelo
