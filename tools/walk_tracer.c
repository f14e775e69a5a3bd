// Records every instrumented function the main thread enters ("+" and its
// offset from its image's base) and leaves ("-"), into the file $QUENDRA_WALK.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* out;
static pthread_t mainThread;

__attribute__((no_instrument_function, constructor(101))) static void start(void) {
    const char* path = getenv("QUENDRA_WALK");
    mainThread = pthread_self();
    if (path) out = fopen(path, "w");
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* site) {
    (void)site;
    if (!out || !pthread_equal(pthread_self(), mainThread)) return;
    Dl_info info;
    // "+0" when its image is unknown: no function lies at an image's base, so
    // walk.py places it outside the rooms, and the exit's "-" still pairs.
    unsigned long offset = dladdr(function, &info) ? (unsigned long)((char*)function - (char*)info.dli_fbase) : 0;
    fprintf(out, "+%lx\n", offset);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function, void* site) {
    (void)function;
    (void)site;
    if (out && pthread_equal(pthread_self(), mainThread)) fputs("-\n", out);
}
