/* Running the overlay filter inside another program, one frame at a time.
 *
 * The filter is the real module in a real graph (push source -> filter -> sink, RGB24
 * negotiated through the pins), driven by the same settings scripts as `quorvane render`,
 * with the same FILE:LINE:COLUMN errors. Frames are BGR (3 bytes a pixel) or BGRA (4, the
 * alpha byte passed through), any stride, rows top-down or bottom-up.
 *
 * Every call but qv_embed_new returns 0 on success and -1 on failure; qv_embed_error then
 * says why. A handle is used by one thread at a time, except qv_embed_set, which may be
 * called from any thread while another processes frames: the line reaches the filter
 * before the next frame. */
#ifndef QUORVANE_EMBED_H
#define QUORVANE_EMBED_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QV_EMBED_API __attribute__((visibility("default")))
#else
#define QV_EMBED_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvEmbed QvEmbed;

typedef struct QvFrameView {
  uint8_t* data;          /* first byte of the top row (top-down) or of the bottom row */
  int width, height;      /* 1..16384 */
  ptrdiff_t stride;       /* bytes from one row in memory to the next */
  int bytes_per_pixel;    /* 3: B,G,R; 4: B,G,R,A */
  int bottom_up;          /* nonzero: the first row in memory is the bottom one */
} QvFrameView;

QV_EMBED_API QvEmbed* qv_embed_new(void);
QV_EMBED_API void qv_embed_free(QvEmbed* e);
QV_EMBED_API const char* qv_embed_error(const QvEmbed* e);

/* Before qv_embed_open. Clock: "YYYY-MM-DD HH:MM:SS", where the date stamp's clock starts
 * at stream time 0 (NULL or "": real local time). */
QV_EMBED_API int qv_embed_set_clock(QvEmbed* e, const char* clock);
/* Opens the filter for frames of width x height at fps_num/fps_den (0/1: unknown). An
 * empty or NULL module_path: the registered class, else the installed module. */
QV_EMBED_API int qv_embed_open(QvEmbed* e, const char* module_path, int width, int height, int fps_num,
                               int fps_den);
/* A settings script file, every mistake reported; its lines reach the filter as their
 * triggers come (@N, @Ts, or before the first frame). */
QV_EMBED_API int qv_embed_load_script(QvEmbed* e, const char* path);
/* One script line; errors name it as "set:N:COLUMN", N counting the lines given. */
QV_EMBED_API int qv_embed_set(QvEmbed* e, const char* line);
/* Composes one frame: `index` counts frames from 0, `time` is the stream time in seconds.
 * `out` is `in` (in place) or a buffer of its own; both have the opened size. The frame is
 * copied once into the filter's input and the composed frame once into `out`; the alpha
 * bytes of a 4-byte `out` are those of a 4-byte `in` (the caller's own otherwise, as the
 * padding bytes are). */
QV_EMBED_API int qv_embed_process(QvEmbed* e, const QvFrameView* in, const QvFrameView* out, int64_t index,
                                  double time);

#ifdef __cplusplus
}
#endif

#endif
