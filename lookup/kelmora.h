/* Kelmora: the attribution of mainland-China mobile numbers, from C and from any language
 * that can call C (Python ctypes, Go cgo, Rust, Java FFM). Link with `pkg-config --libs kelmora`.
 *
 *   kelmora *k = kelmora_open();
 *   kelmora_answer a;
 *   if (k && kelmora_lookup(k, "+86 138 0013 8000", (size_t)-1, &a) == KELMORA_FOUND)
 *     printf("%s %s %s %s\n", a.province, a.city, a.postal_code, a.area_code);
 *   kelmora_close(k);
 *
 * The answers are those of the Kelmora window: carrier, card type, province and city of the
 * number's first seven digits, with the city's postal code and area code. The data is compiled
 * into the library; nothing is read from disk and no network is used.
 *
 * Input: one number as UTF-8 text, as people write it: eleven digits, optionally after +86,
 * 0086 or 86; spaces and hyphens anywhere; full-width digits. Output texts are UTF-8 and
 * NUL-terminated; they belong to the library and stay valid until kelmora_close.
 *
 * Threads: one handle may be used by any number of threads at once; each thread passes its own
 * kelmora_answer. */
#ifndef KELMORA_H_
#define KELMORA_H_

#include <stddef.h>

#if defined(_WIN32)
#if defined(KELMORA_BUILDING)
#define KELMORA_API __declspec(dllexport)
#else
#define KELMORA_API __declspec(dllimport)
#endif
#else
#define KELMORA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status of one answer. */
#define KELMORA_FOUND 0    /* the prefix is known: every field is set */
#define KELMORA_INVALID 1  /* the text is not a mobile number: `reason` says why */
#define KELMORA_UNKNOWN 2  /* a well-formed number whose prefix the data does not hold */
#define KELMORA_ERROR (-1) /* a NULL handle, answer or text: nothing was looked up */

typedef struct kelmora kelmora; /* opaque */

typedef struct kelmora_answer {
  int status;         /* KELMORA_FOUND, KELMORA_INVALID or KELMORA_UNKNOWN */
  const char* reason; /* why the text is not a number (English); "" otherwise */
  char number[12];    /* the eleven digits read, NUL-terminated; "" when invalid */
  /* When found; "" otherwise, and wherever the data holds no text. */
  const char* corp;      /* carrier: 移动, 联通, 电信 or 广电 */
  const char* card_type; /* GSM, GSM/3G, CDMA, 天翼 or 5G */
  const char* province;
  const char* city;
  /* 1 when the city has codes. 0 when no place matches the city: the window then shows
   * "对不起没有找到相关信息！请重新输入关键词" in place of the codes, and both are "". */
  int city_codes_found;
  const char* postal_code;
  const char* area_code;
} kelmora_answer;

/* A handle on the compiled data; NULL only when memory is exhausted. */
KELMORA_API kelmora* kelmora_open(void);

/* Answers `text`, `size` bytes long; (size_t)-1 means the text ends at its first NUL. Fills
 * *answer completely and returns its status, or KELMORA_ERROR (answer untouched, if any) when
 * a pointer is NULL. */
KELMORA_API int kelmora_lookup(const kelmora* handle, const char* text, size_t size,
                               kelmora_answer* answer);

/* "found", "invalid" or "unknown" for a status; "error" for anything else. */
KELMORA_API const char* kelmora_status_name(int status);

/* The library's version, e.g. "1.0.0". */
KELMORA_API const char* kelmora_version(void);

/* Releases the handle; NULL is allowed. Texts of its answers are invalid afterwards. */
KELMORA_API void kelmora_close(kelmora* handle);

#ifdef __cplusplus
}
#endif

#endif /* KELMORA_H_ */
