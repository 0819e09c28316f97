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
 * into the library (its date: kelmora_data_version); no network is used, and nothing is read
 * from disk but a corrections file the caller names (kelmora_load_corrections).
 *
 * Input: one number as UTF-8 text, as people write it: eleven digits, optionally after +86,
 * 0086, 86 or a trunk 0; spaces, hyphens, dots and slashes anywhere; full-width digits; a label
 * before it ("手机：", "Tel: ", "Mobile ": letters or CJK ideographs ended by a colon or a
 * space); a spreadsheet's ".0" after it. "1.38001E+10" is invalid: scientific notation lost the
 * digits. Eleven digits in a segment that is neither allotted nor in the data (100-129) are
 * invalid, "no mobile segment 120", not unknown. Output texts are UTF-8 and NUL-terminated; they
 * belong to the library and stay valid until kelmora_close.
 *
 * Threads: one handle may be used by any number of threads at once; each thread passes its own
 * kelmora_answer. kelmora_load_corrections may run while they do. */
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

/* The answer as named fields, for bindings that build their result types at run time: the
 * fields and their order are kelmora-lookup's added columns, so a binding, the command line and
 * this library agree, and a later version adds fields at the end without changing this header.
 *
 *   kelmora_fields f;
 *   kelmora_lookup_fields(k, "13800138000", (size_t)-1, &f);
 *   for (size_t i = 0; i < kelmora_field_count(); ++i)
 *     printf("%s=%s\n", kelmora_field_name(i), f.value[i]);
 *
 * The fields of this version, in order:
 *   0 status       "found", "invalid" or "unknown" (kelmora_status_name)
 *   1 reason       why the text is not a number; "prefix not in the data" when unknown;
 *                  "" when found, but for a landline of an area code retired when its city
 *                  joined a neighbour's: "area code 0378 retired 2013-10-26; now 0371" (its
 *                  city is the one the code had, its area_code the one dialled there now)
 *   2 number       the number read (below); "" when invalid
 *   3 carrier      the rest only when found, "" otherwise: kelmora_answer's corp
 *   4 card_type
 *   5 province
 *   6 city
 *   7 postal_code
 *   8 area_code
 *   9 kind         "mobile", "fixed_line", "toll_free", "shared_cost", "emergency",
 *                  "carrier_service", "public_service", "enterprise_service", "sms_port",
 *                  "international"; "" when invalid
 *  10 name         a service number's name ("中国移动客服", "政务服务便民热线") where known
 *  11 country_code a number abroad's calling code ("852")
 *  12 country      its country or region in Chinese ("香港")
 *  13 extension    a landline's or 400/800 number's extension ("8001"; 1 to 5 digits)
 *  14 source       "correction" when a corrections file (kelmora_load_corrections) made or
 *                  changed the answer, "data" when the compiled data gave it; "" when invalid
 * For a landline, province, city, postal_code and area_code are its area code's: city names
 * every city that dials it, joined by 、, and postal_code is set only when one city does. An
 * unknown mobile's carrier is the one its segment is allotted to. `number` is the number in
 * one form: eleven digits for a mobile, 0 + area code + local number for a landline, the
 * digits of a service number, "+" + calling code + the rest for a number abroad.
 * Fields are only ever added after these; none is renamed, moved or removed. */
#define KELMORA_FIELDS_MAX 64

typedef struct kelmora_fields {
  int status;      /* as kelmora_lookup returns */
  char number[32]; /* storage for the "number" field's text */
  /* value[i] is field i's text: UTF-8, NUL-terminated, "" where the answer has none and for
   * every i from kelmora_field_count() on. Valid until kelmora_close, except that the
   * "number" field points into this struct's `number`. */
  const char* value[KELMORA_FIELDS_MAX];
} kelmora_fields;

/* How many fields this library fills, at most KELMORA_FIELDS_MAX. */
KELMORA_API size_t kelmora_field_count(void);

/* Field i's name (e.g. "postal_code"), or NULL for i >= kelmora_field_count(). */
KELMORA_API const char* kelmora_field_name(size_t i);

/* As kelmora_lookup, filling *out completely: its status, then every value. Returns the
 * status, or KELMORA_ERROR (out untouched, if any) when a pointer is NULL. */
KELMORA_API int kelmora_lookup_fields(const kelmora* handle, const char* text, size_t size,
                                      kelmora_fields* out);

/* A hint for a caller that answers many numbers in a row: starts loading the part of the
 * library's tables that a lookup of `text` (`size` bytes; (size_t)-1: up to its NUL) will
 * read, so that the load overlaps the lookups before it. Call it a few numbers ahead of the
 * lookup. It answers nothing, reads at most the text's first seven bytes, and may do nothing;
 * NULL pointers are allowed. */
KELMORA_API void kelmora_prefetch(const kelmora* handle, const char* text, size_t size);

/* The date of the compiled data, "2025-02-01": answers reflect the numbering as of that day. */
KELMORA_API const char* kelmora_data_version(void);

/* Where the compiled data comes from, one line of English (the mobile prefixes' source and
 * version, then the numbering plan's). */
KELMORA_API const char* kelmora_data_source(void);

/* Lays the corrections file at `path` (a UTF-8 path name) over the compiled data for every
 * later lookup with this handle, in place of any loaded before; NULL drops them. The file is
 * CSV in UTF-8 with a header row:
 *
 *   prefix,carrier,card_type,province,city,postal_code,area_code
 *   1380013,,,广东,深圳,518000,0755
 *
 * `prefix` (seven digits, 13 to 19) is required, the other columns optional and in any order.
 * An empty cell keeps the data's value; a prefix the data lacks is added (province and city
 * then required, the carrier defaults to its segment's). A corrected answer's `source` field
 * is "correction".
 *
 * Every row is checked before the handle changes. Returns how many prefixes the file corrects
 * (0 also when `path` is NULL), or KELMORA_ERROR with the first fault written to `error` as
 * "FILE:LINE: what is wrong" (at most error_size bytes with the NUL; NULL or 0 for no text),
 * and the handle keeps the corrections it had.
 *
 * Safe while other threads look up with the handle: each lookup sees the old corrections or
 * the new ones, whole. Loading again (a service that reloads its file) is supported at any
 * time, and loads are serialised; every file loaded stays in memory until kelmora_close, so
 * that the texts of answers given before a load stay valid. */
KELMORA_API int kelmora_load_corrections(kelmora* handle, const char* path, char* error,
                                         size_t error_size);

/* Releases the handle; NULL is allowed. Texts of its answers are invalid afterwards. */
KELMORA_API void kelmora_close(kelmora* handle);

#ifdef __cplusplus
}
#endif

#endif /* KELMORA_H_ */
