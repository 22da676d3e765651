/* SPDX-License-Identifier: LGPL-3.0-or-later */
/* log_collect.c: a thread-safe list of distinct log messages. */
#include "log_collect.h"

#include <string.h>

/* Gathers the distinct messages of one log domain in a list guarded by a mutex. GLib calls the
   handler on whichever thread logs; it stores a new text under the lock and passes it on after
   unlocking. Taking the messages empties the list, so a text seen before counts as new again.
   Formatting works on the taken array and needs no lock. */
enum { MAX_MESSAGES = 64 };

struct MvLogCollector {
  char *domain;
  guint handler;
  GMutex lock;
  GPtrArray *messages; /* of char *, distinct */
};

static gboolean already_has(GPtrArray *messages, const char *text) {
  for (guint i = 0; i < messages->len; ++i)
    if (strcmp(g_ptr_array_index(messages, i), text) == 0) return TRUE;
  return FALSE;
}

static void collect(const gchar *domain, GLogLevelFlags level, const gchar *message,
                    gpointer data) {
  MvLogCollector *c = data;
  g_mutex_lock(&c->lock);
  const char *text = message ? message : "";
  const gboolean news = !already_has(c->messages, text);
  /* Once MAX_MESSAGES texts are held, a further one is not stored. */
  if (news && c->messages->len < MAX_MESSAGES) g_ptr_array_add(c->messages, g_strdup(text));
  g_mutex_unlock(&c->lock);
  /* Standard error keeps a copy of each new message; never fatal here. */
  if (news) g_log_default_handler(domain, level & ~G_LOG_FLAG_FATAL, message, NULL);
}

MvLogCollector *mv_log_collector_new(const char *domain) {
  MvLogCollector *c = g_new0(MvLogCollector, 1);
  c->domain = g_strdup(domain);
  g_mutex_init(&c->lock);
  c->messages = g_ptr_array_new_with_free_func(g_free);
  c->handler = g_log_set_handler(
      c->domain, G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION, collect, c);
  return c;
}

void mv_log_collector_free(MvLogCollector *c) {
  if (!c) return;
  /* The handler goes first, while the list and mutex it uses still exist; the removal also needs
     the domain string. */
  g_log_remove_handler(c->domain, c->handler);
  g_ptr_array_unref(c->messages);
  g_mutex_clear(&c->lock);
  g_free(c->domain);
  g_free(c);
}

char **mv_log_collector_take(MvLogCollector *c) {
  g_mutex_lock(&c->lock);
  char **out = NULL;
  if (c->messages->len > 0) {
    out = g_new0(char *, c->messages->len + 1);
    for (guint i = 0; i < c->messages->len; ++i)
      out[i] = g_steal_pointer(&g_ptr_array_index(c->messages, i));
    /* The stolen slots are null by now, so the array's g_free leaves the strings in out alone. */
    g_ptr_array_set_size(c->messages, 0);
  }
  g_mutex_unlock(&c->lock);
  return out;
}

char *mv_log_format_for_user(const char *heading, char *const *messages) {
  if (!messages || !messages[0]) return NULL;
  GString *s = g_string_new(heading);
  for (char *const *m = messages; *m; ++m) g_string_append_printf(s, "\n• %s", *m);
  return g_string_free(s, FALSE);
}

char *mv_log_collector_take_for_user(MvLogCollector *collector, const char *heading) {
  char **messages = mv_log_collector_take(collector);
  char *text = mv_log_format_for_user(heading, messages);
  g_strfreev(messages);
  return text;
}
