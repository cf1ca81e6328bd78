#pragma once

// Ctrl+C, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT for the command-line programs: the
// first asks the run to stop cleanly (the program then exits with 128 + the signal), a second
// one ends the program at once.

#include <atomic>
#include <csignal>

#include "common/cancel.h"

namespace gizlova {

// The stop the signals ask for, as the token the running work looks at; the handler stores to
// its flag.
inline const CancelToken g_stop_token;
inline std::atomic<bool>& g_stop = g_stop_token.flag();
inline volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" inline void on_stop_signal(int sig) {
    if (g_stop_signal == 0) g_stop_signal = sig;
    g_stop.store(true);
}

// The handler is reset once it ran, so the second signal takes the default action.
inline void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
}

}  // namespace gizlova
