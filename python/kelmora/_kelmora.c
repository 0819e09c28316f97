/* kelmora._kelmora: the lookup of libkelmora's C API as a CPython extension.
 *
 * The answer type is made at import from kelmora_field_count()/kelmora_field_name(), so a field
 * that the library adds appears here without a change. Every text of an answer except the
 * per-number ones ("number") lives in the library's constant data, so its Python string is made
 * once and kept, keyed by the text's address; a lookup then costs one tuple and the number.
 *
 * Bulk calls read their inputs with the GIL held, look them up in chunks with the GIL released,
 * and build the results with the GIL held again. The shared state (the handle, the string cache)
 * is written only under the GIL or at import, so any number of threads may call in at once. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "kelmora.h"

/* Inputs looked up per release of the GIL: long enough that releasing it costs nothing
 * measurable, short enough that the chunk's answers stay in the cache. */
#define CHUNK 256

static kelmora* g_handle;
static size_t g_nfields;
static PyObject* g_field_names; /* tuple of str */
static PyTypeObject* g_answer_type;
static PyObject* g_empty;   /* "" */
static PyObject* g_missing; /* extra objects read as "no number" (pandas' NA, NaT), a tuple */
static Py_ssize_t g_number_field = -1; /* index of "number", or -1 */
/* An answer's fields fall in two groups. Most of them depend only on what the number's digits
 * select in the library's tables (the place of a prefix, an area code, a service, a country):
 * a million numbers share a few thousand such groups of texts, here called classes. "number"
 * and "extension" change with each number's own digits and are kept per number. */
static size_t g_nclass;                          /* fields in a class */
static int g_class_slot[KELMORA_FIELDS_MAX];     /* field -> its place in a class, or -1 */
static size_t g_class_field[KELMORA_FIELDS_MAX]; /* place in a class -> field */

/* ---- the string cache: library text address -> str ------------------------------------ */

typedef struct {
  const char* key;
  PyObject* value;
} Slot;

static Slot* g_slots;
static size_t g_slot_mask; /* size - 1, size a power of two */
static size_t g_slot_used;

static size_t HashPointer(const char* p) {
  uint64_t x = (uint64_t)(uintptr_t)p;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return (size_t)x;
}

static int GrowSlots(void) {
  const size_t size = g_slots == NULL ? 1024 : (g_slot_mask + 1) * 2;
  Slot* slots = PyMem_Calloc(size, sizeof(Slot));
  if (slots == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  if (g_slots != NULL) {
    for (size_t i = 0; i <= g_slot_mask; ++i) {
      if (g_slots[i].key == NULL) continue;
      size_t j = HashPointer(g_slots[i].key) & (size - 1);
      while (slots[j].key != NULL) j = (j + 1) & (size - 1);
      slots[j] = g_slots[i];
    }
    PyMem_Free(g_slots);
  }
  g_slots = slots;
  g_slot_mask = size - 1;
  return 0;
}

/* A new reference to the str of a library text. GIL held. */
static PyObject* LibraryText(const char* text) {
  if (text[0] == '\0') {
    Py_INCREF(g_empty);
    return g_empty;
  }
  size_t i = HashPointer(text) & g_slot_mask;
  while (g_slots[i].key != NULL) {
    if (g_slots[i].key == text) {
      Py_INCREF(g_slots[i].value);
      return g_slots[i].value;
    }
    i = (i + 1) & g_slot_mask;
  }
  PyObject* value = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
  if (value == NULL) return NULL;
  if ((g_slot_used + 1) * 2 > g_slot_mask + 1) {
    if (GrowSlots() < 0) {
      Py_DECREF(value);
      return NULL;
    }
    i = HashPointer(text) & g_slot_mask;
    while (g_slots[i].key != NULL) i = (i + 1) & g_slot_mask;
  }
  g_slots[i].key = text;
  g_slots[i].value = value;
  Py_INCREF(value);
  ++g_slot_used;
  return value;
}

/* ---- answer classes: the texts of an answer's class fields ----------------------------- */

typedef struct {
  const char** keys; /* class k's texts at keys[k * g_nclass ...] */
  PyObject** strs;   /* their str, made on first use when `with_strs`; else NULL */
  size_t count;
  size_t capacity;
  uint32_t* slots; /* 1 + a class index, 0 when empty; open addressing */
  size_t mask;
  int with_strs;
} Classes;

static Classes g_classes = {.with_strs = 1}; /* lookup_many's, kept between calls (GIL) */

/* The hash of a class from its texts: texts[field[j]] for its j-th text, or texts[j] when
 * `field` is NULL (a stored class, whose texts are in class order already). */
static size_t HashClass(const char* const* texts, const size_t* field) {
  uint64_t h = 0;
  for (size_t j = 0; j < g_nclass; ++j) {
    h += (uint64_t)(uintptr_t)texts[field != NULL ? field[j] : j] * (2 * j + 1);
  }
  return (size_t)((h * 0x9E3779B97F4A7C15ULL) >> 20);
}

static int ClassesGrow(Classes* c) {
  const size_t capacity = c->capacity == 0 ? 256 : c->capacity * 2;
  const char** keys = PyMem_Realloc(c->keys, capacity * g_nclass * sizeof(char*));
  if (keys == NULL) goto nomem;
  c->keys = keys;
  if (c->with_strs) {
    PyObject** strs = PyMem_Realloc(c->strs, capacity * g_nclass * sizeof(PyObject*));
    if (strs == NULL) goto nomem;
    memset(strs + c->capacity * g_nclass, 0,
           (capacity - c->capacity) * g_nclass * sizeof(PyObject*));
    c->strs = strs;
  }
  const size_t nslots = capacity * 2;
  uint32_t* slots = PyMem_Calloc(nslots, sizeof(uint32_t));
  if (slots == NULL) goto nomem;
  for (size_t k = 0; k < c->count; ++k) {
    size_t j = HashClass(c->keys + k * g_nclass, NULL) & (nslots - 1);
    while (slots[j] != 0) j = (j + 1) & (nslots - 1);
    slots[j] = (uint32_t)(k + 1);
  }
  PyMem_Free(c->slots);
  c->slots = slots;
  c->mask = nslots - 1;
  c->capacity = capacity;
  return 0;
nomem:
  PyErr_NoMemory();
  return -1;
}

static void ClassesFree(Classes* c) {
  if (c->strs != NULL) {
    for (size_t i = 0; i < c->count * g_nclass; ++i) Py_XDECREF(c->strs[i]);
  }
  PyMem_Free(c->keys);
  PyMem_Free(c->strs);
  PyMem_Free(c->slots);
  const int with_strs = c->with_strs;
  memset(c, 0, sizeof *c);
  c->with_strs = with_strs;
}

/* The class of an answer (its values in field order; `own` its number buffer); added when new.
 * -1 on error. */
static int64_t ClassOf(Classes* c, const char* const* value, const char* own, size_t own_size) {
  if (c->count == c->capacity && ClassesGrow(c) < 0) return -1;
  size_t j = HashClass(value, g_class_field) & c->mask;
  for (;;) {
    const uint32_t k = c->slots[j];
    if (k == 0) break;
    const char* const* stored = c->keys + (size_t)(k - 1) * g_nclass;
    uintptr_t differ = 0; /* no call to memcmp for a hundred bytes, and no branch per field */
    for (size_t i = 0; i < g_nclass; ++i) {
      differ |= (uintptr_t)stored[i] ^ (uintptr_t)value[g_class_field[i]];
    }
    if (differ == 0) return (int64_t)(k - 1);
    j = (j + 1) & c->mask;
  }
  if (c->count >= INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "more answer classes than int32 codes can name");
    return -1;
  }
  const char** key = c->keys + c->count * g_nclass;
  for (size_t i = 0; i < g_nclass; ++i) {
    const char* text = value[g_class_field[i]];
    /* Only per-number fields may point into the answer itself (kelmora.h); a library that
     * breaks that promise gets an error, not answers of another number's text. */
    if (text >= own && text < own + own_size) {
      PyErr_Format(PyExc_RuntimeError, "libkelmora's field %s is per number",
                   kelmora_field_name(g_class_field[i]));
      return -1;
    }
    key[i] = text;
  }
  c->slots[j] = (uint32_t)(c->count + 1);
  return (int64_t)c->count++;
}

/* ---- one chunk of answers ------------------------------------------------------------- */

/* One answer as the library filled it; a value may point into f.number ("number"). */
typedef struct {
  kelmora_fields f;
} Row;

/* Field i's text, or NULL when it is the row's own number buffer. */
static const char* RowText(const Row* row, size_t i) {
  const char* v = row->f.value[i];
  return v >= row->f.number && v < row->f.number + sizeof row->f.number ? NULL : v;
}

static int64_t RowClass(Classes* c, const Row* row) {
  return ClassOf(c, row->f.value, row->f.number, sizeof row->f.number);
}

typedef struct {
  const char* text;
  Py_ssize_t size;
} Input;

static const char kNotUtf8[] = "\xff"; /* a str that UTF-8 cannot carry (lone surrogates) */
static const char kNoNumber[] = "";    /* None, NaN: answered as the empty text */

/* How many inputs ahead the library is asked to start loading its tables: enough to cover a
 * load from memory, few enough that the loaded lines are still there when the lookup comes. */
#define PREFETCH_AHEAD 8

/* Looks up inputs[0..n) into rows. Runs without the GIL: touches no Python object. */
static void LookUpChunk(const Input* inputs, Py_ssize_t n, Row* rows) {
  for (Py_ssize_t r = 0; r < n && r < PREFETCH_AHEAD; ++r) {
    kelmora_prefetch(g_handle, inputs[r].text, (size_t)inputs[r].size);
  }
  for (Py_ssize_t r = 0; r < n; ++r) {
    if (r + PREFETCH_AHEAD < n) {
      const Input* ahead = &inputs[r + PREFETCH_AHEAD];
      kelmora_prefetch(g_handle, ahead->text, (size_t)ahead->size);
    }
    kelmora_lookup_fields(g_handle, inputs[r].text, (size_t)inputs[r].size, &rows[r].f);
  }
}

/* Reads item `position` as an input. 0 when read; 1 when it is not text (TypeError set);
 * -1 on another error. `allow_missing`: None, NaN and g_missing's objects are the empty text. */
static int ReadInput(PyObject* item, Py_ssize_t position, int allow_missing, Input* in) {
  if (PyUnicode_Check(item)) {
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    if (text == NULL) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
      PyErr_Clear();
      in->text = kNotUtf8;
      in->size = 1;
    } else {
      in->text = text;
      in->size = size;
    }
    return 0;
  }
  if (allow_missing) {
    int missing = item == Py_None || (PyFloat_Check(item) && isnan(PyFloat_AS_DOUBLE(item)));
    for (Py_ssize_t i = 0; !missing && i < PyTuple_GET_SIZE(g_missing); ++i) {
      missing = item == PyTuple_GET_ITEM(g_missing, i);
    }
    if (missing) {
      in->text = kNoNumber;
      in->size = 0;
      return 0;
    }
  }
  PyErr_Format(PyExc_TypeError, "item %zd is %.200s, not str: numbers are looked up as text",
               position, Py_TYPE(item)->tp_name);
  return 1;
}

/* The str of a per-number text; reuses `input` when it is that very text (plain digits). */
static PyObject* OwnText(const char* own, PyObject* input) {
  const size_t size = strlen(own);
  if (size == 0) {
    Py_INCREF(g_empty);
    return g_empty;
  }
  if (input != NULL && PyUnicode_Check(input) && PyUnicode_IS_COMPACT_ASCII(input) &&
      (size_t)PyUnicode_GET_LENGTH(input) == size &&
      memcmp(PyUnicode_DATA(input), own, size) == 0) {
    Py_INCREF(input);
    return input;
  }
  /* A number is ASCII ("+", digits): copied into a new str without decoding. */
  unsigned char any = 0;
  for (size_t i = 0; i < size; ++i) any |= (unsigned char)own[i];
  if (any < 0x80) {
    PyObject* text = PyUnicode_New((Py_ssize_t)size, 127);
    if (text != NULL) memcpy(PyUnicode_DATA(text), own, size);
    return text;
  }
  return PyUnicode_DecodeUTF8(own, (Py_ssize_t)size, "replace");
}

/* The str of class `k`'s fields (borrowed, in class order), all made on its first use; NULL on
 * error. GIL held. */
static PyObject* const* ClassStrs(Classes* c, size_t k) {
  PyObject** strs = &c->strs[k * g_nclass];
  if (strs[0] == NULL) {
    const char* const* keys = &c->keys[k * g_nclass];
    for (size_t i = 0; i < g_nclass; ++i) {
      PyObject* text = LibraryText(keys[i]);
      if (text == NULL) {
        for (size_t j = 0; j < i; ++j) Py_CLEAR(strs[j]);
        return NULL;
      }
      strs[i] = text;
    }
  }
  return strs;
}

/* An answer tuple whose items the caller sets, every one, before anything else sees it.
 * tp_alloc would zero it and hand it to the garbage collector, which MakeAnswer at once takes
 * back: holding only str, an answer can be part of no cycle. Skipping both was a fifth of
 * lookup_many's time. On a Python whose tuples may hold more than their items (newer than
 * these ones, which this was measured on), tp_alloc it is. */
static PyObject* NewAnswer(void) {
#if PY_VERSION_HEX < 0x030E0000
  return (PyObject*)PyObject_GC_NewVar(PyTupleObject, g_answer_type, (Py_ssize_t)g_nfields);
#else
  PyObject* answer = g_answer_type->tp_alloc(g_answer_type, (Py_ssize_t)g_nfields);
  if (answer != NULL) PyObject_GC_UnTrack(answer);
  return answer;
#endif
}

static PyObject* MakeAnswer(const Row* row, PyObject* input) {
  const int64_t k = RowClass(&g_classes, row);
  if (k < 0) return NULL;
  PyObject* const* strs = ClassStrs(&g_classes, (size_t)k);
  if (strs == NULL) return NULL;
  PyObject* answer = NewAnswer();
  if (answer == NULL) return NULL;
  for (size_t i = 0; i < g_nfields; ++i) {
    PyObject* v;
    if (g_class_slot[i] >= 0) {
      v = Py_NewRef(strs[g_class_slot[i]]);
    } else {
      const char* text = RowText(row, i);
      v = text != NULL ? LibraryText(text) : OwnText(row->f.number, input);
    }
    if (v == NULL) {
      /* The items not set yet are NULL for the tuple's deallocation to skip. */
      for (size_t j = i; j < g_nfields; ++j) PyTuple_SET_ITEM(answer, (Py_ssize_t)j, NULL);
      Py_DECREF(answer);
      return NULL;
    }
    PyTuple_SET_ITEM(answer, (Py_ssize_t)i, v);
  }
  /* Never tracked by the collector (NewAnswer): a tuple subclass is not untracked by the
   * collector itself, as exact tuples are, and a million tracked answers made its passes most
   * of lookup_many's time. */
  return answer;
}

/* ---- lookup(text) --------------------------------------------------------------------- */

static PyObject* Lookup(PyObject* self, PyObject* arg) {
  (void)self;
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "lookup() takes a str, not %.200s: numbers are looked up as text",
                 Py_TYPE(arg)->tp_name);
    return NULL;
  }
  Input in;
  if (ReadInput(arg, 0, 0, &in) != 0) return NULL;
  Row row;
  LookUpChunk(&in, 1, &row);
  return MakeAnswer(&row, arg);
}

/* ---- lookup_many(iterable) and columns(sequence) --------------------------------------- */

typedef struct {
  /* A tuple of its own: the items stay alive while the GIL is released, even if another
   * thread changes the list they came from meanwhile. */
  PyObject* items; /* NULL when the inputs are a UCS-4 array (`view`) */
  Py_ssize_t n;
  Input* inputs;
  Row* rows;
  Py_buffer view; /* numpy's '<Un': n items of `chars` code points, NUL-padded */
  Py_ssize_t chars;
  char* scratch; /* a chunk's items as UTF-8 */
} Bulk;

/* A chunk's inputs and rows, and `scratch_bytes` of scratch per input. */
static int BulkAllocate(Bulk* b, size_t scratch_bytes) {
  b->inputs = PyMem_Malloc(sizeof(Input) * CHUNK);
  b->rows = PyMem_Malloc(sizeof(Row) * CHUNK);
  b->scratch = scratch_bytes == 0 ? NULL : PyMem_Malloc((size_t)CHUNK * scratch_bytes);
  if (b->inputs == NULL || b->rows == NULL || (scratch_bytes != 0 && b->scratch == NULL)) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

static int BulkStart(Bulk* b, PyObject* iterable) {
  /* A str is an iterable of characters: each would be answered "invalid", one by one. */
  if (PyUnicode_Check(iterable) || PyBytes_Check(iterable)) {
    PyErr_Format(PyExc_TypeError,
                 "takes an iterable of str, not one %.200s; use lookup() for one number",
                 Py_TYPE(iterable)->tp_name);
    return -1;
  }
  b->items = PySequence_Tuple(iterable);
  if (b->items == NULL) return -1;
  b->n = PyTuple_GET_SIZE(b->items);
  return BulkAllocate(b, 0);
}

/* Over a numpy array of fixed-width str ('<Un'): its buffer is read as it is, without a str
 * object made for each item first (making them was half of attribute()'s time for such an
 * array). */
static int BulkStartUcs4(Bulk* b, PyObject* array) {
  if (PyObject_GetBuffer(array, &b->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_ND) < 0) {
    return -1;
  }
  const char* format = b->view.format == NULL ? "" : b->view.format;
  if (*format == '<' || *format == '=' || *format == '@') ++format;
  char* end = NULL;
  const long chars = strtol(format, &end, 10);
  if (b->view.ndim != 1 || end == NULL || strcmp(end, "w") != 0 || chars <= 0 ||
      b->view.itemsize != chars * 4) {
    PyBuffer_Release(&b->view);
    b->view.obj = NULL;
    PyErr_SetString(PyExc_TypeError, "_columns_ucs4() takes a one-dimensional '<U' array");
    return -1;
  }
  b->chars = chars;
  b->n = b->view.shape[0];
  return BulkAllocate(b, (size_t)chars * 4); /* UTF-8 takes at most 4 bytes a code point */
}

static void BulkEnd(Bulk* b) {
  Py_XDECREF(b->items);
  if (b->view.obj != NULL) PyBuffer_Release(&b->view);
  PyMem_Free(b->inputs);
  PyMem_Free(b->rows);
  PyMem_Free(b->scratch);
}

/* Item `i` of a UCS-4 array as UTF-8 at `out`, as str(item) would encode: the NUL padding
 * dropped; a code point that UTF-8 cannot carry (a surrogate, beyond U+10FFFF) makes the whole
 * item the text that is not UTF-8, as for a str holding it. Returns the size. */
static Py_ssize_t Ucs4Item(const Bulk* b, Py_ssize_t i, char* out) {
  const unsigned char* item = (const unsigned char*)b->view.buf + i * b->view.itemsize;
  Py_ssize_t chars = b->chars;
  uint32_t cp;
  while (chars > 0) {
    memcpy(&cp, item + (chars - 1) * 4, 4);
    if (cp != 0) break;
    --chars;
  }
  char* p = out;
  for (Py_ssize_t k = 0; k < chars; ++k) {
    memcpy(&cp, item + k * 4, 4);
    if (cp < 0x80) {
      *p++ = (char)cp;
    } else if (cp < 0x800) {
      *p++ = (char)(0xC0 | (cp >> 6));
      *p++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000 && (cp < 0xD800 || cp > 0xDFFF)) {
      *p++ = (char)(0xE0 | (cp >> 12));
      *p++ = (char)(0x80 | ((cp >> 6) & 0x3F));
      *p++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
      *p++ = (char)(0xF0 | (cp >> 18));
      *p++ = (char)(0x80 | ((cp >> 12) & 0x3F));
      *p++ = (char)(0x80 | ((cp >> 6) & 0x3F));
      *p++ = (char)(0x80 | (cp & 0x3F));
    } else {
      out[0] = kNotUtf8[0];
      return 1;
    }
  }
  return p - out;
}

/* Reads and looks up items [start, start + count). */
static int BulkChunk(Bulk* b, Py_ssize_t start, Py_ssize_t count, int allow_missing) {
  if (b->items == NULL) {
    for (Py_ssize_t r = 0; r < count; ++r) {
      char* out = b->scratch + r * b->chars * 4;
      b->inputs[r].text = out;
      b->inputs[r].size = Ucs4Item(b, start + r, out);
    }
  } else {
    PyObject** items = &PyTuple_GET_ITEM(b->items, 0);
    for (Py_ssize_t r = 0; r < count; ++r) {
      if (ReadInput(items[start + r], start + r, allow_missing, &b->inputs[r]) != 0) return -1;
    }
  }
  PyThreadState* state = PyEval_SaveThread();
  LookUpChunk(b->inputs, count, b->rows);
  PyEval_RestoreThread(state);
  return 0;
}

static PyObject* LookupMany(PyObject* self, PyObject* iterable) {
  (void)self;
  Bulk b = {0};
  PyObject* out = NULL;
  if (BulkStart(&b, iterable) < 0) goto done;
  out = PyList_New(b.n);
  if (out == NULL) goto done;
  PyObject** items = &PyTuple_GET_ITEM(b.items, 0);
  for (Py_ssize_t start = 0; start < b.n; start += CHUNK) {
    const Py_ssize_t count = b.n - start < CHUNK ? b.n - start : CHUNK;
    if (BulkChunk(&b, start, count, 0) < 0) goto fail;
    for (Py_ssize_t r = 0; r < count; ++r) {
      PyObject* answer = MakeAnswer(&b.rows[r], items[start + r]);
      if (answer == NULL) goto fail;
      PyList_SET_ITEM(out, start + r, answer);
    }
  }
  goto done;
fail:
  Py_CLEAR(out);
done:
  BulkEnd(&b);
  return out;
}

/* A categorical column under construction: int32 codes, categories by text address. */
typedef struct {
  PyObject* codes;      /* bytearray of n int32 */
  PyObject* categories; /* list of str */
  /* address -> code, open addressing; few distinct texts per field */
  const char** keys;
  int32_t* values;
  size_t mask;
  size_t used;
  const char* last_key; /* the same text as the row before: most columns run in streaks */
  int32_t last_code;
} Categorical;

static int CategoricalGrow(Categorical* c) {
  const size_t size = c->keys == NULL ? 64 : (c->mask + 1) * 2;
  const char** keys = PyMem_Calloc(size, sizeof(char*));
  int32_t* values = PyMem_Malloc(size * sizeof(int32_t));
  if (keys == NULL || values == NULL) {
    PyMem_Free(keys);
    PyMem_Free(values);
    PyErr_NoMemory();
    return -1;
  }
  for (size_t i = 0; c->keys != NULL && i <= c->mask; ++i) {
    if (c->keys[i] == NULL) continue;
    size_t j = HashPointer(c->keys[i]) & (size - 1);
    while (keys[j] != NULL) j = (j + 1) & (size - 1);
    keys[j] = c->keys[i];
    values[j] = c->values[i];
  }
  PyMem_Free(c->keys);
  PyMem_Free(c->values);
  c->keys = keys;
  c->values = values;
  c->mask = size - 1;
  return 0;
}

/* The code of `text`, adding it as a category when new; -1 on error. GIL held. */
static int32_t CategoricalCode(Categorical* c, const char* text) {
  if (text == c->last_key) return c->last_code;
  size_t i = HashPointer(text) & c->mask;
  while (c->keys[i] != NULL) {
    if (c->keys[i] == text) {
      c->last_key = text;
      c->last_code = c->values[i];
      return c->values[i];
    }
    i = (i + 1) & c->mask;
  }
  const int32_t code = (int32_t)PyList_GET_SIZE(c->categories);
  PyObject* value = LibraryText(text);
  if (value == NULL) return -1;
  /* "" and another empty text are one category. */
  for (Py_ssize_t k = 0; k < code; ++k) {
    if (PyList_GET_ITEM(c->categories, k) == value) {
      Py_DECREF(value);
      c->keys[i] = text;
      c->values[i] = (int32_t)k;
      return (int32_t)k;
    }
  }
  if (PyList_Append(c->categories, value) < 0) {
    Py_DECREF(value);
    return -1;
  }
  Py_DECREF(value);
  if ((c->used + 1) * 2 > c->mask + 1) {
    if (CategoricalGrow(c) < 0) return -1;
    i = HashPointer(text) & c->mask;
    while (c->keys[i] != NULL) i = (i + 1) & c->mask;
  }
  c->keys[i] = text;
  c->values[i] = code;
  ++c->used;
  c->last_key = text;
  c->last_code = code;
  return code;
}

/* Per field, in FIELDS order, after the rows' classes:
 *   (row_classes, fields)   row_classes: bytearray of n int32, each row's class
 *   fields[i]               for "number" a list of str, or the tuple of the inputs when each
 *                           row's number is its input object; ("class", codes, categories) for a
 *                           class field, codes an int32 bytearray by class; ("row", codes,
 *                           categories) for another per-number field, codes by row. */
static PyObject* ColumnsOf(Bulk* started, int ok);

static PyObject* Columns(PyObject* self, PyObject* iterable) {
  (void)self;
  Bulk b = {0};
  return ColumnsOf(&b, BulkStart(&b, iterable) == 0);
}

static PyObject* ColumnsUcs4(PyObject* self, PyObject* array) {
  (void)self;
  Bulk b = {0};
  return ColumnsOf(&b, BulkStartUcs4(&b, array) == 0);
}

/* The columns over a started Bulk (`ok`: it started; else an error is set); ends it. */
static PyObject* ColumnsOf(Bulk* started, int ok) {
  Bulk b = *started;
  PyObject* out = NULL;
  PyObject* fields = NULL;
  PyObject* own_column = NULL;
  PyObject* row_classes = NULL;
  Classes classes = {0};
  int inputs_are_numbers = 1; /* every row's number is its input object itself */
  Categorical cat[KELMORA_FIELDS_MAX];
  memset(cat, 0, sizeof cat);
  if (!ok) goto done;
  PyObject** items = b.items != NULL ? &PyTuple_GET_ITEM(b.items, 0) : NULL;
  const int per_number_field = (int)g_number_field;
  own_column = PyList_New(b.n);
  row_classes = PyByteArray_FromStringAndSize(NULL, b.n * (Py_ssize_t)sizeof(int32_t));
  if (own_column == NULL || row_classes == NULL) goto done;
  for (size_t i = 0; i < g_nfields; ++i) {
    if ((int)i == per_number_field) continue;
    const Py_ssize_t ncodes = g_class_slot[i] >= 0 ? 0 : b.n; /* by class: sized at the end */
    cat[i].codes = PyByteArray_FromStringAndSize(NULL, ncodes * (Py_ssize_t)sizeof(int32_t));
    cat[i].categories = PyList_New(0);
    if (cat[i].codes == NULL || cat[i].categories == NULL || CategoricalGrow(&cat[i]) < 0) {
      goto done;
    }
  }
  int32_t* const classes_of_rows = (int32_t*)PyByteArray_AS_STRING(row_classes);
  for (Py_ssize_t start = 0; start < b.n; start += CHUNK) {
    const Py_ssize_t count = b.n - start < CHUNK ? b.n - start : CHUNK;
    if (BulkChunk(&b, start, count, 1) < 0) goto done;
    for (Py_ssize_t r = 0; r < count; ++r) {
      const int64_t k = RowClass(&classes, &b.rows[r]);
      if (k < 0) goto done;
      classes_of_rows[start + r] = (int32_t)k;
    }
    for (size_t i = 0; i < g_nfields; ++i) {
      if ((int)i == per_number_field) {
        for (Py_ssize_t r = 0; r < count; ++r) {
          const Row* row = &b.rows[r];
          const char* text = RowText(row, i);
          PyObject* input = items != NULL ? items[start + r] : NULL;
          PyObject* v = text != NULL ? LibraryText(text) : OwnText(row->f.number, input);
          if (v == NULL) goto done;
          inputs_are_numbers &= v == input;
          PyList_SET_ITEM(own_column, start + r, v);
        }
        continue;
      }
      if (g_class_slot[i] >= 0) continue;
      int32_t* codes = (int32_t*)PyByteArray_AS_STRING(cat[i].codes) + start;
      for (Py_ssize_t r = 0; r < count; ++r) {
        /* Only "number" may point into kelmora_fields (kelmora.h); a library that breaks
         * that promise gets an error, not a column of wrong categories. */
        const char* text = RowText(&b.rows[r], i);
        if (text == NULL) {
          PyErr_Format(PyExc_RuntimeError, "libkelmora's field %s is per number",
                       kelmora_field_name(i));
          goto done;
        }
        const int32_t code = CategoricalCode(&cat[i], text);
        if (code < 0) goto done;
        codes[r] = code;
      }
    }
  }
  /* Each class field's code for each class: a few thousand lookups instead of one a row. */
  for (size_t i = 0; i < g_nfields; ++i) {
    const int slot = g_class_slot[i];
    if (slot < 0) continue;
    if (PyByteArray_Resize(cat[i].codes, (Py_ssize_t)(classes.count * sizeof(int32_t))) < 0) {
      goto done;
    }
    int32_t* codes = (int32_t*)PyByteArray_AS_STRING(cat[i].codes);
    for (size_t k = 0; k < classes.count; ++k) {
      const char* text = classes.keys[k * g_nclass + (size_t)slot];
      const int32_t code = CategoricalCode(&cat[i], text);
      if (code < 0) goto done;
      codes[k] = code;
    }
  }
  fields = PyTuple_New((Py_ssize_t)g_nfields);
  if (fields == NULL) goto done;
  for (size_t i = 0; i < g_nfields; ++i) {
    PyObject* column;
    if ((int)i == per_number_field) {
      /* The inputs themselves (the tuple read) when every number is its input object. */
      column = inputs_are_numbers && b.items != NULL ? Py_NewRef(b.items) : own_column;
      if (column == own_column) own_column = NULL;
    } else {
      column = Py_BuildValue("(sOO)", g_class_slot[i] >= 0 ? "class" : "row", cat[i].codes,
                             cat[i].categories);
      if (column == NULL) goto done;
    }
    PyTuple_SET_ITEM(fields, (Py_ssize_t)i, column);
  }
  out = PyTuple_Pack(2, row_classes, fields);
done:
  for (size_t i = 0; i < KELMORA_FIELDS_MAX; ++i) {
    Py_XDECREF(cat[i].codes);
    Py_XDECREF(cat[i].categories);
    PyMem_Free(cat[i].keys);
    PyMem_Free(cat[i].values);
  }
  ClassesFree(&classes);
  Py_XDECREF(fields);
  Py_XDECREF(row_classes);
  Py_XDECREF(own_column);
  BulkEnd(&b);
  return out;
}

static PyObject* SetMissing(PyObject* self, PyObject* arg) {
  (void)self;
  if (!PyTuple_Check(arg)) {
    PyErr_SetString(PyExc_TypeError, "_set_missing() takes a tuple");
    return NULL;
  }
  Py_INCREF(arg);
  Py_SETREF(g_missing, arg);
  Py_RETURN_NONE;
}

/* ---- the module ----------------------------------------------------------------------- */

static PyMethodDef kMethods[] = {
    {"lookup", Lookup, METH_O, "lookup(text, /)\n--\n\nThe answer for one number written as text."},
    {"lookup_many", LookupMany, METH_O,
     "lookup_many(texts, /)\n--\n\nThe answers for an iterable of texts, as a list, in order."},
    {"_columns", Columns, METH_O,
     "_columns(texts, /)\n--\n\n(row classes, per field: (\"class\" or \"row\", int32 codes, "
     "categories), or a list of str for \"number\"). None, NaN and the objects given to "
     "_set_missing() are answered as \"\"."},
    {"_columns_ucs4", ColumnsUcs4, METH_O,
     "_columns_ucs4(array, /)\n--\n\nAs _columns(), over a one-dimensional numpy '<U' array, "
     "read from its buffer."},
    {"_set_missing", SetMissing, METH_O,
     "_set_missing(objects, /)\n--\n\nMore objects that _columns() reads as no number."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "kelmora._kelmora",
    "The compiled lookup; use the package kelmora, which documents it.",
    -1,
    kMethods,
    NULL,
    NULL,
    NULL,
    NULL,
};

/* The answer type: a named tuple with one field per library field. */
static PyTypeObject* MakeAnswerType(void) {
  PyObject* collections = PyImport_ImportModule("collections");
  PyObject* namedtuple =
      collections == NULL ? NULL : PyObject_GetAttrString(collections, "namedtuple");
  PyObject* args = Py_BuildValue("(sO)", "Answer", g_field_names);
  PyObject* kwargs = Py_BuildValue("{s:s}", "module", "kelmora");
  PyObject* type = namedtuple == NULL || args == NULL || kwargs == NULL
                       ? NULL
                       : PyObject_Call(namedtuple, args, kwargs);
  Py_XDECREF(kwargs);
  Py_XDECREF(args);
  Py_XDECREF(namedtuple);
  Py_XDECREF(collections);
  if (type == NULL) return NULL;
  if (!PyType_Check(type) || !PyType_IsSubtype((PyTypeObject*)type, &PyTuple_Type)) {
    Py_DECREF(type);
    PyErr_SetString(PyExc_RuntimeError, "namedtuple did not make a tuple type");
    return NULL;
  }
  return (PyTypeObject*)type;
}

PyMODINIT_FUNC PyInit__kelmora(void) {
  g_handle = kelmora_open();
  if (g_handle == NULL) return PyErr_NoMemory();
  g_nfields = kelmora_field_count();
  if (g_nfields > KELMORA_FIELDS_MAX) g_nfields = KELMORA_FIELDS_MAX;
  g_empty = PyUnicode_FromString("");
  g_missing = PyTuple_New(0);
  g_field_names = PyTuple_New((Py_ssize_t)g_nfields);
  if (g_empty == NULL || g_missing == NULL || g_field_names == NULL || GrowSlots() < 0) {
    return NULL;
  }
  for (size_t i = 0; i < g_nfields; ++i) {
    const char* name = kelmora_field_name(i);
    PyObject* s = PyUnicode_FromString(name);
    if (s == NULL) return NULL;
    PyTuple_SET_ITEM(g_field_names, (Py_ssize_t)i, s);
    if (strcmp(name, "number") == 0) g_number_field = (Py_ssize_t)i;
    const int per_number = strcmp(name, "number") == 0 || strcmp(name, "extension") == 0;
    g_class_slot[i] = per_number ? -1 : (int)g_nclass;
    if (!per_number) g_class_field[g_nclass++] = i;
  }
  g_answer_type = MakeAnswerType();
  if (g_answer_type == NULL) return NULL;

  PyObject* m = PyModule_Create(&kModule);
  if (m == NULL) return NULL;
  Py_INCREF(g_answer_type);
  Py_INCREF(g_field_names);
  if (PyModule_AddObject(m, "Answer", (PyObject*)g_answer_type) < 0 ||
      PyModule_AddObject(m, "FIELDS", g_field_names) < 0 ||
      PyModule_AddStringConstant(m, "LIBRARY_VERSION", kelmora_version()) < 0 ||
      PyModule_AddIntConstant(m, "_NUMBER_FIELD", (long)g_number_field) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
