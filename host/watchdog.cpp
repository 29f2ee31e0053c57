#include "host/watchdog.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mruby.h>
#include <mruby/debug.h>
#include <mruby/irep.h>
#include <mruby/proc.h>

#include "config/log.h"
#include "host/engine.h"

namespace {

pthread_t simulation_thread_id;
pid_t simulation_thread_tid;
SDL_atomic_t simulation_thread_known;
// The simulation thread runs at a raised priority; a tick that runs on and
// on at it would starve this thread, which must go on drawing, polling and
// watching. Such a tick runs at the ordinary priority until it returns.
SDL_atomic_t simulation_demoted;
SDL_atomic_t tick_started_at;  // SDL ticks (at least 1) while a tick runs, 0 between ticks
SDL_atomic_t tick_serial;      // ticks begun so far

// Filled by the signal handler on the simulation thread, read by the main
// thread once the answer count has moved.
WatchdogWhere answer;
SDL_atomic_t answers;

// What the main thread already said about the running tick.
int reported_serial = -1;

int where_signal() { return SIGRTMIN + 5; }

void copy_text(char *out, size_t size, const char *text, size_t len) {
    if (len >= size) {
        len = size - 1;
    }
    for (size_t i = 0; i < len; ++i) {
        out[i] = text[i];
    }
    out[len] = '\0';
}

bool is_library_file(const char *file) { return file[0] == 'l' && file[1] == 'a' && file[2] == 'r' && file[3] == 'k' && file[4] == '/'; }

// Runs on the simulation thread, interrupting whatever it does: only reads.
// The frames are walked from the innermost out; the first of the game's own
// files wins over the library's.
void locate(mrb_state *mrb, WatchdogWhere *out) {
    out->file[0] = '\0';
    out->method[0] = '\0';
    out->line = -1;
    if (!mrb || !mrb->c || !mrb->c->ci || !mrb->c->cibase) {
        return;
    }
    for (const mrb_callinfo *ci = mrb->c->ci; ci >= mrb->c->cibase; --ci) {
        const RProc *proc = ci->proc;
        if (!proc || MRB_PROC_CFUNC_P(proc) || !proc->body.irep || !ci->pc) {
            continue;
        }
        const mrb_irep *irep = proc->body.irep;
        if (ci->pc < irep->iseq || ci->pc > irep->iseq + irep->ilen) {
            continue;
        }
        // pc is the next instruction to run; the line is that of the one before.
        uint32_t offset = static_cast<uint32_t>(ci->pc - irep->iseq);
        if (offset > 0) {
            --offset;
        }
        const char *file = mrb_debug_get_filename(mrb, irep, offset);
        const int32_t line = mrb_debug_get_line(mrb, irep, offset);
        if (!file || line < 0) {
            continue;
        }
        const bool library = is_library_file(file);
        if (out->line >= 0 && library) {
            continue;  // keep the innermost frame found so far, unless this one is the game's
        }
        copy_text(out->file, sizeof out->file, file, SDL_strlen(file));
        out->line = line;
        mrb_int len = 0;
        const char *method = ci->mid ? mrb_sym_name_len(mrb, ci->mid, &len) : nullptr;
        copy_text(out->method, sizeof out->method, method ? method : "", method ? static_cast<size_t>(len) : 0);
        if (!library) {
            return;
        }
    }
}

void on_where_signal(int) {
    const int saved = errno;
    locate(engine_context.mrb, &answer);
    SDL_AtomicIncRef(&answers);
    errno = saved;
}

// " in `tick` at app/main.rb:12", or "" when nothing was learnt.
void describe(const WatchdogWhere &w, char *out, size_t size) {
    if (w.line < 0) {
        out[0] = '\0';
        return;
    }
    if (w.method[0]) {
        SDL_snprintf(out, size, " in `%s` at %s:%d", w.method, w.file, static_cast<int>(w.line));
    } else {
        SDL_snprintf(out, size, " at %s:%d", w.file, static_cast<int>(w.line));
    }
}

void set_overlay(RenderContext *rc, const char *text) {
    if (!rc) {
        return;
    }
    SDL_free(rc->overlay_text);
    rc->overlay_text = text ? SDL_strdup(text) : nullptr;
}

}  // namespace

extern "C" {

void watchdog_simulation_started(void) {
    struct sigaction action;
    SDL_zero(action);
    action.sa_handler = on_where_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(where_signal(), &action, nullptr);
    simulation_thread_id = pthread_self();
    simulation_thread_tid = static_cast<pid_t>(syscall(SYS_gettid));
    SDL_AtomicSet(&simulation_thread_known, 1);
}

void watchdog_tick_begin(void) {
    const uint32_t now = SDL_GetTicks();
    SDL_AtomicIncRef(&tick_serial);
    SDL_AtomicSet(&tick_started_at, static_cast<int>(now ? now : 1));
}

void watchdog_tick_end(void) {
    SDL_AtomicSet(&tick_started_at, 0);
    if (SDL_AtomicSet(&simulation_demoted, 0) != 0) {
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    }
}

uint32_t watchdog_tick_running_ms(uint32_t now) {
    const uint32_t started = static_cast<uint32_t>(SDL_AtomicGet(&tick_started_at));
    return started == 0 ? 0 : now - started;
}

int watchdog_locate(WatchdogWhere *out, uint32_t timeout_ms) {
    if (!SDL_AtomicGet(&simulation_thread_known)) {
        return 0;
    }
    const int before = SDL_AtomicGet(&answers);
    if (pthread_kill(simulation_thread_id, where_signal()) != 0) {
        return 0;
    }
    const uint32_t start = SDL_GetTicks();
    while (SDL_AtomicGet(&answers) == before) {
        if (SDL_GetTicks() - start >= timeout_ms) {
            return 0;
        }
        SDL_Delay(1);
    }
    *out = answer;
    return out->line >= 0;
}

void watchdog_check(RenderContext *rc, SDL_atomic_t *stop) {
    if (SDL_AtomicGet(stop) != 0) {
        return;
    }
    const uint32_t now = SDL_GetTicks();
    const uint32_t running = watchdog_tick_running_ms(now);
    const int serial = SDL_AtomicGet(&tick_serial);

    if (reported_serial >= 0 && (running == 0 || serial != reported_serial)) {
        log_info("Engine", "The stalled tick has returned; the game goes on.");
        reported_serial = -1;
        set_overlay(rc, nullptr);
    }

    if (running >= WATCHDOG_DEMOTE_MS && SDL_AtomicGet(&simulation_thread_known) &&
        SDL_AtomicGet(&simulation_demoted) == 0) {
        // The flag goes up after the change: should the tick end in between,
        // the next tick's end restores the priority.
        setpriority(PRIO_PROCESS, static_cast<id_t>(simulation_thread_tid), 0);
        SDL_AtomicSet(&simulation_demoted, 1);
    }

    if (running >= WATCHDOG_STALL_MS && reported_serial != serial) {
        reported_serial = serial;
        WatchdogWhere where;
        char place[360];
        describe(watchdog_locate(&where, 200) ? where : WatchdogWhere{{0}, {0}, -1}, place, sizeof place);
        const char *where_text = place[0] ? place : " (where in the game could not be learnt)";
        const char *advice = "Is there an endless loop? Closing the window (or SIGTERM) ends the program.";
        log_error("Engine", "The game's tick has run for more than %d seconds without returning%s. %s",
                  WATCHDOG_STALL_MS / 1000, where_text, advice);
        // The simulation thread publishes the log once a frame, and it is stuck.
        log_flush();
        char overlay[640];
        SDL_snprintf(overlay, sizeof overlay, "The game's tick has run for more than %d seconds without returning%s.\n%s",
                     WATCHDOG_STALL_MS / 1000, where_text, advice);
        set_overlay(rc, overlay);
    }

    if (rc && rc->quit_polled_at != 0 && now - rc->quit_polled_at >= WATCHDOG_QUIT_GRACE_MS) {
        WatchdogWhere where;
        char place[360] = "";
        if (running > 0 && watchdog_locate(&where, 200)) {
            describe(where, place, sizeof place);
        }
        log_warn("Engine",
                 "The game did not stop within %d ms of being asked to quit (its tick has run for %u ms%s); "
                 "the program ends without it.",
                 WATCHDOG_QUIT_GRACE_MS, running, place);
        log_flush();
        fflush(stderr);
        // The simulation thread still owns the interpreter: nothing may run
        // the usual shutdown, which calls into Ruby, nor the exit handlers.
        _exit(0);
    }
}

}  // extern "C"
