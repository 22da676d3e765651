/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* log_collect.h: gathers the messages of one log domain from any thread, to
 * be shown to the user later from the main thread.
 *
 * The morvane module reports texts that will not do what they seem to with
 * g_warning in the log domain "morvane"; GEGL may run it on its worker
 * threads, where no GIMP call may be made. The collector keeps each distinct
 * message once, in arrival order (a request cut into strips warns once per
 * strip), at most 64 of them. Messages still go to the previous handling
 * (standard error) as well, each once.
 */
#ifndef MV_LOG_COLLECT_H
#define MV_LOG_COLLECT_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MvLogCollector MvLogCollector;

/* Installs a handler for every level of domain. Free with mv_log_collector_free. */
MvLogCollector *mv_log_collector_new(const char *domain);

/* Removes the handler and frees the collector and what it still holds. */
void mv_log_collector_free(MvLogCollector *collector);

/* The messages gathered since the last call, oldest first, as a
 * null-terminated array (g_strfreev), or null when there are none. */
char **mv_log_collector_take(MvLogCollector *collector);

/* One text for the user: a heading and the messages one per line; null for
 * no messages. Free with g_free. */
char *mv_log_format_for_user(const char *heading, char *const *messages);

/* The messages gathered since the last call as one text for the user under
 * heading (mv_log_format_for_user), or null when there are none. */
char *mv_log_collector_take_for_user(MvLogCollector *collector, const char *heading);

#ifdef __cplusplus
}
#endif

#endif /* MV_LOG_COLLECT_H */
