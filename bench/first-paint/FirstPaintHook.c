// Preloaded into a program on an X display: writes the CLOCK_MONOTONIC time of the program's
// first image sent to the X server (its first painted frame) to the file FIRST_PAINT_FILE names,
// then passes every call on. Qt's xcb back end sends its frames through one of these three.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Defines functions under xcb's own names, so that a preloaded library catches the program's calls
// before libxcb does. Each one finds the real function on its first call, lets mark record the
// time, and forwards its arguments unchanged. The xcb headers are not included: the signatures are
// written out by hand, with this struct in place of xcb's cookie, and must match the library's
// binary interface exactly.
typedef struct {
    unsigned int sequence;
} cookie_t;

static void mark(void) {
    static int done = 0;
    if (done)
        return;
    // Set before the work, so a missing variable or a file that cannot be opened is not tried
    // again on every later frame.
    done = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = getenv("FIRST_PAINT_FILE");
    if (!path)
        return;
    FILE* f = fopen(path, "w");
    if (!f)
        return;
    // The nanoseconds are padded to nine digits: 12 s and 5,000,000 ns give "12.005000000", where
    // unpadded digits would read as 12.5.
    fprintf(f, "%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    fclose(f);
}

cookie_t xcb_shm_put_image(void* c, uint32_t drawable, uint32_t gc, uint16_t total_width,
                           uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                           uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                           uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    static cookie_t (*next)(void*, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                            uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    // RTLD_NEXT searches the libraries after this one; a default lookup could return this very
    // function and recurse without end.
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "xcb_shm_put_image");
    // Taken before forwarding, so the time is when the program hands the image over, not when the
    // server has drawn it.
    mark();
    return next(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x, dst_y,
                depth, format, send_event, shmseg, offset);
}

cookie_t xcb_put_image(void* c, uint8_t format, uint32_t drawable, uint32_t gc, uint16_t width,
                       uint16_t height, int16_t dst_x, int16_t dst_y, uint8_t left_pad, uint8_t depth,
                       uint32_t data_len, const uint8_t* data) {
    static cookie_t (*next)(void*, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t,
                            uint8_t, uint32_t, const uint8_t*);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "xcb_put_image");
    mark();
    return next(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}

cookie_t xcb_copy_area(void* c, uint32_t src_drawable, uint32_t dst_drawable, uint32_t gc, int16_t src_x,
                       int16_t src_y, int16_t dst_x, int16_t dst_y, uint16_t width, uint16_t height) {
    static cookie_t (*next)(void*, uint32_t, uint32_t, uint32_t, int16_t, int16_t, int16_t, int16_t, uint16_t,
                            uint16_t);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "xcb_copy_area");
    // Any copy counts, whatever its source and destination; the drawables are not looked at.
    mark();
    return next(c, src_drawable, dst_drawable, gc, src_x, src_y, dst_x, dst_y, width, height);
}
