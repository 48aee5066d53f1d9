/* qvtestext.c: a native library the tests bind as an extension package and through external_define.
 *
 * It takes and returns doubles and texts in every shape the runner supports, returns texts from its own storage
 * (which is gone once the library is unloaded), and keeps the callbacks the runner registers with it to build maps
 * and post async events, also from a thread of its own. */
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#define QV_EXPORT __attribute__((visibility("default")))

typedef void (*PostEventFn)(int map, int subtype);
typedef int (*CreateMapFn)(int count, ...);
typedef bool (*MapAddRealFn)(int map, const char* key, double value);
typedef bool (*MapAddTextFn)(int map, const char* key, const char* value);

static PostEventFn s_post;
static CreateMapFn s_createMap;
static MapAddRealFn s_addReal;
static MapAddTextFn s_addText;
static int s_registered;
static char s_text[512];

QV_EXPORT void RegisterCallbacks(char* post, char* createMap, char* addReal, char* addText) {
    s_post = (PostEventFn)(void*)post;
    s_createMap = (CreateMapFn)(void*)createMap;
    s_addReal = (MapAddRealFn)(void*)addReal;
    s_addText = (MapAddTextFn)(void*)addText;
    s_registered++;
}

QV_EXPORT double qv_registered(void) { return s_registered; }

QV_EXPORT double qv_add(double a, double b) { return a + b; }

QV_EXPORT char* qv_concat(const char* a, const char* b) {
    snprintf(s_text, sizeof s_text, "%s%s", a ? a : "(null)", b ? b : "(null)");
    return s_text;
}

/* -1 for a null text: a real passed where text is expected arrives as a null pointer. */
QV_EXPORT double qv_length(const char* s) { return s ? (double)strlen(s) : -1.0; }

QV_EXPORT char* qv_mix(double a, const char* b, double c, const char* d) {
    snprintf(s_text, sizeof s_text, "%g|%s|%g|%s", a, b ? b : "(null)", c, d ? d : "(null)");
    return s_text;
}

QV_EXPORT double qv_text_first(const char* a, double b) { return (a ? (double)strlen(a) : -1.0) * 100.0 + b; }

/* Each argument weighted by its position, so a swapped or dropped argument shows. */
QV_EXPORT double qv_sum16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
                          double a9, double a10, double a11, double a12, double a13, double a14, double a15,
                          double a16) {
    return a1 * 1 + a2 * 2 + a3 * 3 + a4 * 4 + a5 * 5 + a6 * 6 + a7 * 7 + a8 * 8 + a9 * 9 + a10 * 10 + a11 * 11 +
           a12 * 12 + a13 * 13 + a14 * 14 + a15 * 15 + a16 * 16;
}

QV_EXPORT char* qv_list6(double a, double b, double c, double d, double e, double f) {
    snprintf(s_text, sizeof s_text, "%g %g %g %g %g %g", a, b, c, d, e, f);
    return s_text;
}

QV_EXPORT char* qv_null_text(void) { return NULL; }

QV_EXPORT double qv_init(void) {
    printf("qvtestext: init\n");
    fflush(stdout);
    return 1;
}

QV_EXPORT double qv_final(void) {
    printf("qvtestext: final\n");
    fflush(stdout);
    return 1;
}

/* Builds a map through the callbacks and posts it as an async event of the given subtype; the map id, or -1 when
 * no callbacks were registered. */
static int Post(int subtype, const char* from) {
    if (!s_post || !s_createMap || !s_addReal || !s_addText) return -1;
    int map = s_createMap(2, "event", 0.0, "qv_post", "value", 42.0, (const char*)NULL);
    s_addReal(map, "subtype", (double)subtype);
    s_addText(map, "from", from);
    s_addText(map, "event", "ignored: the key exists");
    s_post(map, subtype);
    return map;
}

QV_EXPORT double qv_post(double subtype) { return Post((int)subtype, "main"); }

struct ThreadPost {
    int subtype;
    int map;
};

static void* PostThread(void* p) {
    struct ThreadPost* t = (struct ThreadPost*)p;
    t->map = Post(t->subtype, "thread");
    return NULL;
}

/* Posts from a thread of the library's own (joined before returning). */
QV_EXPORT double qv_post_thread(double subtype) {
    pthread_t thread;
    struct ThreadPost t = {(int)subtype, -1};
    if (pthread_create(&thread, NULL, PostThread, &t) != 0) return -2;
    pthread_join(thread, NULL);
    return t.map;
}
