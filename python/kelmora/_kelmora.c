/* kelmora._kelmora: the lookup of libkelmora's C API as a CPython extension.
 *
 * The answer type is made at import from kelmora_field_count()/kelmora_field_name(), so a field
 * that the library adds appears here without a change. Every text of an answer except the
 * per-number ones ("number") lives in the library's constant data, so its Python string is made
 * once and kept, keyed by the text's address; a lookup then costs one tuple and the number.
 *
 * Bulk calls look every input up first, without the GIL and on one thread per processor, each
 * row reduced to its class (below), its number and its other per-number texts; then they build
 * the results with the GIL held. Inputs the threads cannot read without the GIL (any but an
 * ASCII str) are read and looked up after them, with it. The state shared by calls (the handle,
 * the string cache) is written only under the GIL or at import, so any number of threads may
 * call in at once.
 *
 * Making a Python object can start a garbage collection, which runs finalizers and
 * gc.callbacks: Python code that may call in again, or let another thread call in. So a call
 * keeps its own tables (classes, columns) in memory of its own, and holds no pointer into the
 * shared string cache across anything that makes or frees an object. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kelmora.h"

/* Inputs read with the GIL looked up per release of it: long enough that releasing it costs
 * nothing measurable, short enough that the chunk's answers stay in the cache. */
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
static size_t g_nrow;                            /* per-number fields but "number" */
static size_t g_row_field[KELMORA_FIELDS_MAX];   /* which they are */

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
  /* Making it may have run code that called in and changed the cache (grown it, added this
   * very text): the slot is looked for again. */
  if ((g_slot_used + 1) * 2 > g_slot_mask + 1 && GrowSlots() < 0) {
    Py_DECREF(value);
    return NULL;
  }
  i = HashPointer(text) & g_slot_mask;
  for (; g_slots[i].key != NULL; i = (i + 1) & g_slot_mask) {
    if (g_slots[i].key == text) {
      Py_DECREF(value);
      return Py_NewRef(g_slots[i].value);
    }
  }
  g_slots[i].key = text;
  g_slots[i].value = value;
  Py_INCREF(value);
  ++g_slot_used;
  return value;
}

/* ---- answer classes: the texts of an answer's class fields ----------------------------- */

/* Each bulk call has its own: kept between calls, they would have to be shared by calls that
 * run at once, and keyed to what the library answers at the time. Built again, they cost a few
 * thousand lookups of a table in a call over a million texts. */
typedef struct {
  const char** keys; /* class k's texts at keys[k * g_nclass ...] */
  size_t count;
  size_t capacity;
  uint32_t* slots; /* 1 + a class index, 0 when empty; open addressing */
  size_t mask;
} Classes;

/* The hash of a class from its texts, in class order. */
static size_t HashClass(const char* const* key) {
  uint64_t h = 0;
  for (size_t j = 0; j < g_nclass; ++j) h += (uint64_t)(uintptr_t)key[j] * (2 * j + 1);
  return (size_t)((h * 0x9E3779B97F4A7C15ULL) >> 20);
}

/* Classes are also built on worker threads without the GIL: their memory is the raw
 * allocator's, and their errors are codes that the caller raises (RaiseClassError). */
enum { kClassNoMemory = -1, kClassTooMany = -2, kClassPerNumber = -3 };

static int ClassesGrow(Classes* c) {
  /* Small at first: a bulk call over a few texts makes a table or two of its own. */
  const size_t capacity = c->capacity == 0 ? 16 : c->capacity * 2;
  const char** keys = PyMem_RawRealloc(c->keys, capacity * g_nclass * sizeof(char*));
  if (keys == NULL) return kClassNoMemory;
  c->keys = keys;
  const size_t nslots = capacity * 2;
  uint32_t* slots = PyMem_RawCalloc(nslots, sizeof(uint32_t));
  if (slots == NULL) return kClassNoMemory;
  for (size_t k = 0; k < c->count; ++k) {
    size_t j = HashClass(c->keys + k * g_nclass) & (nslots - 1);
    while (slots[j] != 0) j = (j + 1) & (nslots - 1);
    slots[j] = (uint32_t)(k + 1);
  }
  PyMem_RawFree(c->slots);
  c->slots = slots;
  c->mask = nslots - 1;
  c->capacity = capacity;
  return 0;
}

static void ClassesFree(Classes* c) {
  PyMem_RawFree(c->keys);
  PyMem_RawFree(c->slots);
  memset(c, 0, sizeof *c);
}

static void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

/* Where class `key` (its texts in class order, `hash` = HashClass(key)) is or would be put. */
static const uint32_t* ClassSlot(const Classes* c, size_t hash) {
  return &c->slots[hash & c->mask];
}

/* The class whose texts are `key` (in class order; `hash` = HashClass(key)), added when new.
 * A negative kClass... code on error. Only per-number fields may point into an answer itself
 * (kelmora.h): a new class with a text in [own, own + own_size) is kClassPerNumber, *bad its
 * field, so that a library breaking that promise gets an error, not another number's text. */
static int64_t ClassFind(Classes* c, const char* const* key, size_t hash, const char* own,
                         size_t own_size, size_t* bad) {
  if (c->count == c->capacity) {
    const int grown = ClassesGrow(c);
    if (grown < 0) return grown;
  }
  size_t j = hash & c->mask;
  for (;;) {
    const uint32_t k = c->slots[j];
    if (k == 0) break;
    const char* const* stored = c->keys + (size_t)(k - 1) * g_nclass;
    uintptr_t differ = 0; /* no call to memcmp for a hundred bytes, and no branch per field */
    for (size_t i = 0; i < g_nclass; ++i) differ |= (uintptr_t)stored[i] ^ (uintptr_t)key[i];
    if (differ == 0) return (int64_t)(k - 1);
    j = (j + 1) & c->mask;
  }
  if (c->count >= INT32_MAX) return kClassTooMany;
  for (size_t i = 0; i < g_nclass; ++i) {
    if (own != NULL && key[i] >= own && key[i] < own + own_size) {
      *bad = g_class_field[i];
      return kClassPerNumber;
    }
  }
  memcpy(c->keys + c->count * g_nclass, key, g_nclass * sizeof *key);
  c->slots[j] = (uint32_t)(c->count + 1);
  return (int64_t)c->count++;
}

/* Sets the exception of a kClass... code; `field` names the field of kClassPerNumber. */
static void RaiseClassError(int64_t code, size_t field) {
  if (code == kClassTooMany) {
    PyErr_SetString(PyExc_OverflowError, "more answer classes than int32 codes can name");
  } else if (code == kClassPerNumber) {
    PyErr_Format(PyExc_RuntimeError, "libkelmora's field %s is per number",
                 kelmora_field_name(field));
  } else {
    PyErr_NoMemory();
  }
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

/* An answer's class texts, in class order. */
static void RowKey(const Row* row, const char** key) {
  for (size_t i = 0; i < g_nclass; ++i) key[i] = row->f.value[g_class_field[i]];
}

/* The class of an answer, added when new; a kClass... code on error (*bad: for which field). */
static int64_t RowClass(Classes* c, const Row* row, size_t* bad) {
  const char* key[KELMORA_FIELDS_MAX];
  RowKey(row, key);
  return ClassFind(c, key, HashClass(key), row->f.number, sizeof row->f.number, bad);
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

/* The str of a per-number text, `size` bytes; reuses `input` when it is that very text (plain
 * digits). */
static PyObject* OwnText(const char* own, size_t size, PyObject* input) {
  if (size == 0) return Py_NewRef(g_empty);
  if (input != NULL && PyUnicode_Check(input) && PyUnicode_IS_COMPACT_ASCII(input) &&
      (size_t)PyUnicode_GET_LENGTH(input) == size &&
      memcmp(PyUnicode_DATA(input), own, size) == 0) {
    return Py_NewRef(input);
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

/* An answer tuple whose items the caller sets, every one, before anything else sees it.
 * tp_alloc would zero it and hand it to the garbage collector, which AnswerOf at once takes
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

/* An answer of the items[i] (new references, taken, every one set; NULL after an error). They
 * are made before the answer is: making it can run any code, and an item already made stays
 * where it is, unlike a slot of the string cache. */
static PyObject* AnswerOf(PyObject** items) {
  PyObject* answer = NewAnswer();
  if (answer == NULL) {
    for (size_t i = 0; i < g_nfields; ++i) Py_DECREF(items[i]);
    return NULL;
  }
  for (size_t i = 0; i < g_nfields; ++i) PyTuple_SET_ITEM(answer, (Py_ssize_t)i, items[i]);
  /* Never tracked by the collector (NewAnswer): a tuple subclass is not untracked by the
   * collector itself, as exact tuples are, and a million tracked answers made its passes most
   * of lookup_many's time. */
  return answer;
}

/* Sets items[i] to the new str of each field i that is a library text (each but "number"),
 * texts[i]; 0, or -1 with the exception set and no item kept. */
static int LibraryItems(const char* const* texts, PyObject** items) {
  for (size_t i = 0; i < g_nfields; ++i) {
    if ((Py_ssize_t)i == g_number_field) continue;
    items[i] = LibraryText(texts[i]);
    if (items[i] == NULL) {
      for (size_t j = 0; j < i; ++j) {
        if ((Py_ssize_t)j != g_number_field) Py_DECREF(items[j]);
      }
      return -1;
    }
  }
  return 0;
}

/* The str of a row's number: the input object itself when it is that text. */
static PyObject* RowNumber(const Row* row, PyObject* input) {
  if (g_number_field < 0) return Py_NewRef(g_empty);
  const char* text = RowText(row, (size_t)g_number_field);
  return text != NULL ? LibraryText(text) : OwnText(row->f.number, strlen(row->f.number), input);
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
  /* Only "number" may point into the answer itself (kelmora.h): the string cache keys texts by
   * address, and this one is gone when the call returns. */
  for (size_t i = 0; i < g_nfields; ++i) {
    if ((Py_ssize_t)i != g_number_field && RowText(&row, i) == NULL) {
      RaiseClassError(kClassPerNumber, i);
      return NULL;
    }
  }
  PyObject* items[KELMORA_FIELDS_MAX];
  PyObject* number = RowNumber(&row, arg);
  if (number == NULL) return NULL;
  if (LibraryItems(row.f.value, items) < 0) {
    Py_DECREF(number);
    return NULL;
  }
  if (g_number_field >= 0) {
    items[g_number_field] = number;
  } else {
    Py_DECREF(number);
  }
  return AnswerOf(items);
}

/* ---- bulk calls: every input looked up without the GIL, on as many threads as there are
 * processors, then the results built with the GIL held ----------------------------------- */

typedef struct {
  /* A tuple of its own, or a list that nobody else holds: the items stay alive while the GIL
   * is released, even if another thread changes the sequence they came from meanwhile. */
  PyObject* items; /* for a UCS-4 array: the object array that becomes its number column */
  PyObject** item; /* its items */
  Py_ssize_t n;
  int ucs4;       /* the inputs are a UCS-4 array, `view`: */
  int swapped;    /* its code points in the other byte order than this machine's */
  Py_buffer view; /* numpy's 'Un' ('<Un' or '>Un'): n items of `chars` code points, NUL-padded */
  Py_ssize_t chars;
} Bulk;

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
  b->item = &PyTuple_GET_ITEM(b->items, 0);
  return 0;
}

/* Over a list that the caller hands over: nothing else holds it, so it is read as it is
 * instead of copied into a tuple (attribute() makes one of its array's items). */
static int BulkStartOwned(Bulk* b, PyObject* list) {
  if (!PyList_CheckExact(list)) {
    PyErr_SetString(PyExc_TypeError, "_columns() takes a list of its own");
    return -1;
  }
  b->items = Py_NewRef(list);
  b->n = PyList_GET_SIZE(list);
  b->item = ((PyListObject*)list)->ob_item;
  return 0;
}

/* Over a numpy array of fixed-width str ('Un', in either byte order): its buffer is read as it is,
 * without a str object made for each item first (making them was half of attribute()'s time for
 * such an array). */
static PyObject** ObjectSlots(PyObject* out, Py_ssize_t n);

static int BulkStartUcs4(Bulk* b, PyObject* array, PyObject* out) {
  if (PyObject_GetBuffer(array, &b->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_ND) < 0) {
    return -1;
  }
  const char* format = b->view.format == NULL ? "" : b->view.format;
  const uint32_t one = 1;
  const int little = *(const unsigned char*)&one == 1;
  if (*format == '<' || *format == '>' || *format == '!') {
    b->swapped = (*format == '<') != little;
    ++format;
  } else if (*format == '=' || *format == '@') {
    ++format;
  }
  char* end = NULL;
  const long chars = strtol(format, &end, 10);
  if (b->view.ndim != 1 || end == NULL || strcmp(end, "w") != 0 || chars <= 0 ||
      b->view.itemsize != chars * 4) {
    PyBuffer_Release(&b->view);
    b->view.obj = NULL;
    PyErr_SetString(PyExc_TypeError, "_columns_ucs4() takes a one-dimensional 'U' array");
    return -1;
  }
  b->chars = chars;
  b->n = b->view.shape[0];
  b->ucs4 = 1;
  b->item = ObjectSlots(out, b->n);
  if (b->item == NULL) return -1;
  b->items = Py_NewRef(out);
  return 0;
}

/* The slots of `out`, a one-dimensional, contiguous, writable numpy array of n objects that
 * nothing else holds, read through its array interface (no numpy headers at build time). NULL
 * with an exception when it is not such an array. */
static PyObject** ObjectSlots(PyObject* out, Py_ssize_t n) {
  PyObject* face = PyObject_GetAttrString(out, "__array_interface__");
  PyObject** slots = NULL;
  if (face == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return NULL;
    PyErr_Clear();
    face = PyDict_New(); /* no array: refused below */
    if (face == NULL) return NULL;
  }
  PyObject* typestr = PyDict_Check(face) ? PyDict_GetItemString(face, "typestr") : NULL;
  PyObject* shape = PyDict_Check(face) ? PyDict_GetItemString(face, "shape") : NULL;
  PyObject* strides = PyDict_Check(face) ? PyDict_GetItemString(face, "strides") : NULL;
  PyObject* data = PyDict_Check(face) ? PyDict_GetItemString(face, "data") : NULL;
  if (typestr != NULL && PyUnicode_Check(typestr) &&
      PyUnicode_CompareWithASCIIString(typestr, "|O") == 0 && shape != NULL &&
      PyTuple_Check(shape) && PyTuple_GET_SIZE(shape) == 1 &&
      PyLong_Check(PyTuple_GET_ITEM(shape, 0)) &&
      PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, 0)) == n &&
      (strides == NULL || strides == Py_None) && data != NULL && PyTuple_Check(data) &&
      PyTuple_GET_SIZE(data) == 2 && PyTuple_GET_ITEM(data, 1) == Py_False) {
    slots = (PyObject**)PyLong_AsVoidPtr(PyTuple_GET_ITEM(data, 0));
    if (slots == NULL && !PyErr_Occurred() && n == 0) slots = (PyObject**)&g_empty; /* never read */
  }
  if (slots == NULL && !PyErr_Occurred()) {
    PyErr_SetString(
        PyExc_TypeError,
        "_columns_ucs4() writes into a new one-dimensional object array of the same length");
  }
  Py_DECREF(face);
  return slots;
}

static void BulkEnd(Bulk* b) {
  Py_XDECREF(b->items);
  if (b->view.obj != NULL) PyBuffer_Release(&b->view);
}

static uint32_t Swap32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00) | ((x << 8) & 0xFF0000) | (x << 24);
}

/* Item `i` of a UCS-4 array as UTF-8 at `out`, as str(item) would encode: the NUL padding
 * dropped; a code point that UTF-8 cannot carry (a surrogate, beyond U+10FFFF) makes the whole
 * item the text that is not UTF-8, as for a str holding it. Returns the size. */
static Py_ssize_t Ucs4Item(const Bulk* b, Py_ssize_t i, char* out) {
  const unsigned char* item = (const unsigned char*)b->view.buf + i * b->view.itemsize;
  Py_ssize_t chars = b->chars;
  uint32_t cp;
  while (chars > 0) {
    memcpy(&cp, item + (chars - 1) * 4, 4); /* 0 in either byte order */
    if (cp != 0) break;
    --chars;
  }
  char* p = out;
  for (Py_ssize_t k = 0; k < chars; ++k) {
    memcpy(&cp, item + k * 4, 4);
    if (b->swapped) cp = Swap32(cp);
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

/* The most threads a bulk call uses. */
#define KELMORA_MAX_THREADS 64
/* Rows a worker takes at a time: long enough that taking one costs nothing, short enough that
 * a worker the system runs slower than the others holds up the end by little. */
#define BLOCK 4096
/* Fewer rows than this for each thread are not worth starting one for. */
#define ROWS_PER_THREAD 16384
/* Rows looked up together: their answers stay in the nearest cache. */
#define BATCH 64

/* What became of a row's number in a worker. */
enum {
  kNumberIsInput, /* the input object is the number's text: it is the "number" */
  kNumberKept,    /* the text is kept in the worker's `kept` bytes */
  kNumberLater,   /* the input needs the GIL to be read: looked up afterwards */
};

typedef struct Work Work;

typedef struct {
  Work* work;
  int32_t index;   /* in work->workers */
  Classes classes; /* this worker's, without str */
  char* kept;      /* numbers that are not their inputs, in row order: 4-byte size, text */
  size_t kept_size;
  size_t kept_capacity;
  int64_t error; /* a kClass... code when it stopped on an error, else 0 */
  size_t error_field;
  Input inputs[BATCH];
  Row rows[BATCH];
  const char* keys[BATCH * KELMORA_FIELDS_MAX]; /* the rows' class texts, g_nclass each */
  size_t hashes[BATCH];
  char scratch[]; /* BATCH UCS-4 items as UTF-8 */
} Worker;

struct Work {
  const Bulk* b;
  int32_t* row_class;  /* each row's class: the worker's, then the merged one; -1 for later */
  unsigned char* what; /* each row's kNumber... */
  /* For a per-number field i other than "number": each row's text. */
  const char** row_text[KELMORA_FIELDS_MAX];
  int32_t* block_worker; /* which worker did each block */
  size_t* block_kept;    /* where in that worker's `kept` the block's numbers begin */
  _Atomic size_t next;   /* the next block to take */
  _Atomic int stop;      /* a worker failed, or a signal's handler raised: all stop */
  /* The calling thread, when it is the main thread, runs the signal handlers now and then,
   * with the GIL, and the others stop when one raises (Ctrl-C's KeyboardInterrupt). */
  int handles_signals;
  PyThreadState* caller; /* its state while the GIL is released */
  int64_t checked;       /* when it last did, CLOCK_MONOTONIC ms */
  int interrupted;       /* a handler raised: its exception is set */
  Worker** workers;
  int nworkers;
  PyObject** later_numbers; /* the numbers of the rows read with the GIL, in order */
  Py_ssize_t nlater;
};

static int g_threads = 1;           /* threads a bulk call may use: the processors it may run on */
static unsigned long g_main_thread; /* the ident of the thread that runs signal handlers */

/* Rows between two runs of the signal handlers in a loop that holds the GIL. */
#define SIGNAL_ROWS 65536
/* Time between two runs of them on the calling thread, which must take the GIL for it: often
 * enough that Ctrl-C stops a call at once, seldom enough that waiting for the GIL while other
 * threads run costs nothing measurable. */
#define SIGNAL_MS 20

static int64_t MonotonicMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* On the calling thread, without the GIL, between blocks: runs the signal handlers when
 * SIGNAL_MS have passed; 1 when one raised (all workers are told to stop). */
static int Interrupted(Work* w) {
  const int64_t now = MonotonicMs();
  if (now - w->checked < SIGNAL_MS) return 0;
  w->checked = now;
  PyEval_RestoreThread(w->caller);
  const int raised = PyErr_CheckSignals() < 0;
  w->caller = PyEval_SaveThread();
  if (raised) {
    w->interrupted = 1;
    atomic_store(&w->stop, 1);
  }
  return raised;
}

/* The threads a bulk call over n rows runs on, its own included. */
static int ThreadsFor(Py_ssize_t n) {
  const Py_ssize_t threads = n / ROWS_PER_THREAD;
  return threads < 1 ? 1 : threads > g_threads ? g_threads : (int)threads;
}

static int KeepNumber(Worker* me, const char* text) {
  const size_t size = strlen(text);
  if (me->kept_size + 4 + size > me->kept_capacity) {
    size_t capacity = me->kept_capacity == 0 ? 65536 : me->kept_capacity * 2;
    while (capacity < me->kept_size + 4 + size) capacity *= 2;
    char* kept = PyMem_RawRealloc(me->kept, capacity);
    if (kept == NULL) return -1;
    me->kept = kept;
    me->kept_capacity = capacity;
  }
  const uint32_t size32 = (uint32_t)size;
  memcpy(me->kept + me->kept_size, &size32, 4);
  memcpy(me->kept + me->kept_size + 4, text, size);
  me->kept_size += 4 + size;
  return 0;
}

/* Reads an item as an input without the GIL, when it is a compact ASCII str: its data is its
 * UTF-8, and its kind, length and data never change (another thread may intern it meanwhile,
 * which rewrites other bits of the same state word, never these). Any other item waits for
 * the GIL: the UTF-8 of another str may have to be made, and made once. The bulk call's tuple
 * keeps every item alive. */
static int ReadAscii(PyObject* item, Input* in) {
  if (!PyUnicode_Check(item) || !PyUnicode_IS_COMPACT_ASCII(item)) return 0;
  in->text = (const char*)PyUnicode_DATA(item);
  in->size = PyUnicode_GET_LENGTH(item);
  return 1;
}

/* Whether a text may be its own number: digits, after a "+" or not. Numbers are written so;
 * a text with anything else (a space, a hyphen, a full-width digit) never is its number. */
static int MayBeNumber(const char* text, size_t size) {
  size_t i = size > 0 && text[0] == '+' ? 1 : 0;
  if (i == size) return 0;
  for (; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  return 1;
}

/* The str of each item of a UCS-4 array that may be its own number, made as str(item) would
 * be, into b->item (an object array whose slots hold None; see ObjectSlots); the other items
 * keep None. GIL held; the workers do not read these slots. */
static int MakeUcs4Strs(Bulk* b) {
  char* text = PyMem_Malloc((size_t)b->chars * 4 + 1);
  if (text == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  for (Py_ssize_t r = 0; r < b->n; ++r) {
    if (r % SIGNAL_ROWS == 0 && PyErr_CheckSignals() < 0) {
      PyMem_Free(text);
      return -1;
    }
    const Py_ssize_t size = Ucs4Item(b, r, text);
    if (!MayBeNumber(text, (size_t)size)) continue;
    PyObject* item = PyUnicode_New(size, 127);
    if (item == NULL) {
      PyMem_Free(text);
      return -1;
    }
    memcpy(PyUnicode_DATA(item), text, (size_t)size);
    Py_SETREF(b->item[r], item);
  }
  PyMem_Free(text);
  return 0;
}

/* Looks up rows [start, start + count), count <= BATCH; `limit` is the end of the rows this
 * worker has taken. */
static int64_t WorkBatch(Worker* me, Py_ssize_t start, Py_ssize_t count, Py_ssize_t limit) {
  Work* w = me->work;
  const Bulk* b = w->b;
  for (Py_ssize_t r = 0; r < count; ++r) {
    Input* in = &me->inputs[r];
    if (b->ucs4) {
      char* out = me->scratch + r * b->chars * 4;
      in->text = out;
      in->size = Ucs4Item(b, start + r, out);
      /* Kept even when it is the str that MakeUcs4Strs makes meanwhile: another thread may
       * write the array between the two reads, and a row's number must be the text that its
       * other fields were answered for. */
      w->what[start + r] = kNumberKept;
      continue;
    }
    if (ReadAscii(b->item[start + r], in)) {
      w->what[start + r] = kNumberIsInput;
    } else {
      in->text = kNoNumber; /* looked up, and its answer left unread */
      in->size = 0;
      w->what[start + r] = kNumberLater;
    }
  }
  /* The next batch's first table loads start now, so that its first lookups need not wait. */
  for (Py_ssize_t r = start + count; !b->ucs4 && r < limit && r < start + count + PREFETCH_AHEAD;
       ++r) {
    Input next;
    if (ReadAscii(b->item[r], &next)) {
      kelmora_prefetch(g_handle, next.text, (size_t)next.size);
    }
  }
  LookUpChunk(me->inputs, count, me->rows);
  /* The batch's classes in three passes, so that the loads of their slots, and then of the
   * texts stored there, overlap across rows instead of waiting one after another. */
  Classes* classes = &me->classes;
  for (Py_ssize_t r = 0; r < count; ++r) {
    const char** key = &me->keys[(size_t)r * g_nclass];
    RowKey(&me->rows[r], key);
    me->hashes[r] = HashClass(key);
    if (classes->slots != NULL) Prefetch(ClassSlot(classes, me->hashes[r]));
  }
  for (Py_ssize_t r = 0; r < count && classes->slots != NULL; ++r) {
    const uint32_t k = *ClassSlot(classes, me->hashes[r]);
    if (k != 0) {
      const char* const* stored = classes->keys + (size_t)(k - 1) * g_nclass;
      Prefetch(stored);
      Prefetch(stored + g_nclass - 1);
    }
  }
  for (Py_ssize_t r = 0; r < count; ++r) {
    const Py_ssize_t row = start + r;
    if (w->what[row] == kNumberLater) {
      w->row_class[row] = -1;
      continue;
    }
    const Row* answer = &me->rows[r];
    const int64_t k = ClassFind(classes, &me->keys[(size_t)r * g_nclass], me->hashes[r],
                                answer->f.number, sizeof answer->f.number, &me->error_field);
    if (k < 0) return k;
    w->row_class[row] = (int32_t)k;
    for (size_t j = 0; j < g_nrow; ++j) {
      const size_t i = g_row_field[j];
      const char* text = RowText(answer, i);
      if (text == NULL) {
        me->error_field = i;
        return kClassPerNumber;
      }
      w->row_text[i][row] = text;
    }
    if (g_number_field < 0) continue;
    const char* number = answer->f.value[g_number_field];
    const size_t size = (size_t)me->inputs[r].size;
    if (w->what[row] == kNumberIsInput &&
        (size == 0 || number != answer->f.number || size >= sizeof answer->f.number ||
         number[size] != '\0' || memcmp(number, me->inputs[r].text, size) != 0)) {
      w->what[row] = kNumberKept; /* a number read from another text, or a library text */
    }
    if (w->what[row] == kNumberKept && KeepNumber(me, number) < 0) return kClassNoMemory;
  }
  return 0;
}

static void* WorkBlocks(void* arg) {
  Worker* me = arg;
  Work* w = me->work;
  const Py_ssize_t n = w->b->n;
  while (!atomic_load_explicit(&w->stop, memory_order_relaxed)) {
    const size_t block = atomic_fetch_add_explicit(&w->next, 1, memory_order_relaxed);
    const Py_ssize_t start = (Py_ssize_t)block * BLOCK;
    if (start >= n) break;
    w->block_worker[block] = me->index;
    w->block_kept[block] = me->kept_size;
    const Py_ssize_t end = n - start < BLOCK ? n : start + BLOCK;
    for (Py_ssize_t at = start; at < end; at += BATCH) {
      const int64_t failed = WorkBatch(me, at, end - at < BATCH ? end - at : BATCH, end);
      if (failed < 0) {
        me->error = failed;
        atomic_store(&w->stop, 1);
        return NULL;
      }
    }
    if (me->index == 0 && w->handles_signals && Interrupted(w)) break;
  }
  return NULL;
}

static void WorkFree(Work* w) {
  for (int i = 0; i < w->nworkers; ++i) {
    if (w->workers[i] == NULL) continue;
    ClassesFree(&w->workers[i]->classes);
    PyMem_RawFree(w->workers[i]->kept);
    PyMem_RawFree(w->workers[i]);
  }
  PyMem_RawFree(w->workers);
  for (size_t i = 0; i < KELMORA_FIELDS_MAX; ++i) PyMem_RawFree(w->row_text[i]);
  PyMem_RawFree(w->what);
  PyMem_RawFree(w->block_worker);
  PyMem_RawFree(w->block_kept);
  for (Py_ssize_t i = 0; i < w->nlater; ++i) Py_XDECREF(w->later_numbers[i]);
  PyMem_RawFree(w->later_numbers);
}

/* The rows the workers left for the GIL (texts that are not ASCII str, None, NaN, what is not
 * text), in order, so that the first item that is not text is the one a TypeError names.
 * Their classes go straight into `into`. */
static int WorkLater(Work* w, int allow_missing, Classes* into) {
  const Bulk* b = w->b;
  Py_ssize_t count = 0;
  for (Py_ssize_t r = 0; r < b->n; ++r) count += w->what[r] == kNumberLater;
  if (count == 0) return 0;
  w->later_numbers = PyMem_RawCalloc((size_t)count, sizeof(PyObject*));
  Input* inputs = PyMem_RawMalloc(sizeof(Input) * CHUNK);
  Row* rows = PyMem_RawMalloc(sizeof(Row) * CHUNK);
  Py_ssize_t* at = PyMem_RawMalloc(sizeof(Py_ssize_t) * CHUNK);
  int result = -1;
  if (w->later_numbers == NULL || inputs == NULL || rows == NULL || at == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (Py_ssize_t r = 0; r < b->n;) {
    if (PyErr_CheckSignals() < 0) goto done;
    Py_ssize_t batch = 0;
    for (; r < b->n && batch < CHUNK; ++r) {
      if (w->what[r] != kNumberLater) continue;
      if (ReadInput(b->item[r], r, allow_missing, &inputs[batch]) != 0) {
        goto done;
      }
      at[batch++] = r;
    }
    PyThreadState* state = PyEval_SaveThread();
    LookUpChunk(inputs, batch, rows);
    PyEval_RestoreThread(state);
    for (Py_ssize_t j = 0; j < batch; ++j) {
      const Py_ssize_t row = at[j];
      size_t bad = 0;
      const int64_t k = RowClass(into, &rows[j], &bad);
      if (k < 0) {
        RaiseClassError(k, bad);
        goto done;
      }
      w->row_class[row] = (int32_t)k;
      for (size_t f = 0; f < g_nrow; ++f) {
        const size_t i = g_row_field[f];
        const char* text = RowText(&rows[j], i);
        if (text == NULL) {
          RaiseClassError(kClassPerNumber, i);
          goto done;
        }
        w->row_text[i][row] = text;
      }
      PyObject* number = RowNumber(&rows[j], b->item[row]);
      if (number == NULL) goto done;
      w->later_numbers[w->nlater++] = number;
    }
  }
  result = 0;
done:
  PyMem_RawFree(inputs);
  PyMem_RawFree(rows);
  PyMem_RawFree(at);
  return result;
}

/* Looks up every input of `b` into `w`: row_class[] (given, n of them) holds each row's class
 * in `into` afterwards, and NextNumber() gives the numbers. Inputs are read and looked up on up
 * to g_threads threads without the GIL, in blocks taken in turn, so that a thread the system
 * gives less time takes fewer. -1 with an exception set on error; WorkFree() in every case. */
static int LookUpAll(Bulk* b, int32_t* row_class, int allow_missing, Classes* into, Work* w) {
  memset(w, 0, sizeof *w);
  w->b = b;
  w->row_class = row_class;
  const size_t n = (size_t)b->n;
  const size_t nblocks = (n + BLOCK - 1) / BLOCK;
  const int nworkers = ThreadsFor(b->n);
  w->what = PyMem_RawMalloc(n + 1);
  w->block_worker = PyMem_RawMalloc((nblocks + 1) * sizeof(int32_t));
  w->block_kept = PyMem_RawMalloc((nblocks + 1) * sizeof(size_t));
  w->workers = PyMem_RawCalloc((size_t)nworkers, sizeof(Worker*));
  if (w->what == NULL || w->block_worker == NULL || w->block_kept == NULL || w->workers == NULL) {
    return PyErr_NoMemory(), -1;
  }
  w->nworkers = nworkers;
  for (size_t j = 0; j < g_nrow; ++j) {
    w->row_text[g_row_field[j]] = PyMem_RawMalloc((n + 1) * sizeof(char*));
    if (w->row_text[g_row_field[j]] == NULL) return PyErr_NoMemory(), -1;
  }
  /* UTF-8 takes at most 4 bytes a code point. */
  if (b->ucs4 && (size_t)b->chars > (SIZE_MAX - sizeof(Worker)) / 4 / BATCH) {
    return PyErr_NoMemory(), -1;
  }
  const size_t scratch = b->ucs4 ? (size_t)BATCH * (size_t)b->chars * 4 : 0;
  for (int i = 0; i < nworkers; ++i) {
    /* Only its bookkeeping zeroed: its buffers are written before they are read, and zeroing
     * them all was most of the time of a call over a few texts. */
    Worker* worker = PyMem_RawMalloc(sizeof(Worker) + scratch);
    if (worker == NULL) return PyErr_NoMemory(), -1;
    memset(worker, 0, offsetof(Worker, inputs));
    worker->work = w;
    worker->index = i;
    w->workers[i] = worker;
  }

  pthread_t threads[KELMORA_MAX_THREADS];
  int started = 0;
  /* A system that gives fewer threads than asked for gets the work done by those it gave. */
  while (started + 1 < nworkers &&
         pthread_create(&threads[started], NULL, WorkBlocks, w->workers[started + 1]) == 0) {
    ++started;
  }
  /* A UCS-4 array has no str to be its number column: this thread makes them (with the GIL)
   * while the others look up, and then looks up what is left. */
  const int made = b->ucs4 ? MakeUcs4Strs(b) : 0;
  if (made < 0) atomic_store(&w->stop, 1);
  w->handles_signals = PyThread_get_thread_ident() == g_main_thread;
  w->checked = MonotonicMs();
  w->caller = PyEval_SaveThread();
  WorkBlocks(w->workers[0]);
  for (int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
  PyEval_RestoreThread(w->caller);
  if (made < 0 || w->interrupted) return -1;

  for (int i = 0; i < nworkers; ++i) {
    if (w->workers[i]->error != 0) {
      RaiseClassError(w->workers[i]->error, w->workers[i]->error_field);
      return -1;
    }
  }
  /* Each worker's classes as classes of `into`: a few thousand of them, not a row each. The
   * first worker's become `into` when that is empty and holds no str. */
  int32_t* remap[KELMORA_MAX_THREADS] = {0};
  int result = -1;
  for (int i = 0; i < nworkers; ++i) {
    Classes* own = &w->workers[i]->classes;
    if (i == 0 && into->count == 0) {
      ClassesFree(into);
      *into = *own;
      memset(own, 0, sizeof *own);
      continue;
    }
    remap[i] = PyMem_RawMalloc((own->count + 1) * sizeof(int32_t));
    if (remap[i] == NULL) {
      PyErr_NoMemory();
      goto done;
    }
    for (size_t k = 0; k < own->count; ++k) {
      size_t bad = 0;
      const char* const* key = own->keys + k * g_nclass;
      const int64_t global = ClassFind(into, key, HashClass(key), NULL, 0, &bad);
      if (global < 0) {
        RaiseClassError(global, bad);
        goto done;
      }
      remap[i][k] = (int32_t)global;
    }
  }
  for (size_t block = 0; block < nblocks; ++block) {
    const int32_t* map = remap[w->block_worker[block]];
    if (map == NULL) continue;
    const size_t end = n - block * BLOCK < BLOCK ? n : (block + 1) * BLOCK;
    for (size_t r = block * BLOCK; r < end; ++r) {
      if (row_class[r] >= 0) row_class[r] = map[row_class[r]];
    }
  }
  result = b->ucs4 ? 0 : WorkLater(w, allow_missing, into);
done:
  for (int i = 0; i < nworkers; ++i) PyMem_RawFree(remap[i]);
  return result;
}

/* Where NextNumber() is. */
typedef struct {
  Py_ssize_t block_end;
  const char* kept;
  Py_ssize_t later;
} NumberCursor;

/* Moves the cursor to row r; r is 0, 1, 2 ... in turn. */
static void CursorAt(const Work* w, NumberCursor* c, Py_ssize_t r) {
  if (r == c->block_end) {
    const size_t block = (size_t)r / BLOCK;
    c->kept = w->workers[w->block_worker[block]]->kept + w->block_kept[block];
    c->block_end = w->b->n - r < BLOCK ? w->b->n : r + BLOCK;
  }
}

/* The kept number of a kNumberKept row, `*size` bytes, after CursorAt(). */
static const char* NextKept(NumberCursor* c, uint32_t* size) {
  memcpy(size, c->kept, 4);
  const char* text = c->kept + 4;
  c->kept += 4 + *size;
  return text;
}

/* Row r's number, a new reference; r is 0, 1, 2 ... in turn. */
static PyObject* NextNumber(const Work* w, NumberCursor* c, Py_ssize_t r) {
  CursorAt(w, c, r);
  switch (w->what[r]) {
    case kNumberIsInput:
      return Py_NewRef(w->b->item[r]);
    case kNumberKept: {
      uint32_t size;
      const char* text = NextKept(c, &size);
      return OwnText(text, size, NULL);
    }
    default:
      return Py_NewRef(w->later_numbers[c->later++]);
  }
}

static PyObject* LookupMany(PyObject* self, PyObject* iterable) {
  (void)self;
  Bulk b = {0};
  Work w = {0};
  Classes classes = {0};
  PyObject* out = NULL;
  int32_t* row_class = NULL;
  PyObject** strs = NULL; /* class k's str at [k * g_nclass ...]: this call's own */
  if (BulkStart(&b, iterable) < 0) goto done;
  row_class = PyMem_RawMalloc(((size_t)b.n + 1) * sizeof(int32_t));
  if (row_class == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  if (LookUpAll(&b, row_class, 0, &classes, &w) < 0) goto done;
  strs = PyMem_RawCalloc(classes.count * g_nclass + 1, sizeof(PyObject*));
  if (strs == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (size_t i = 0; i < classes.count * g_nclass; ++i) {
    strs[i] = LibraryText(classes.keys[i]);
    if (strs[i] == NULL) goto done;
  }
  out = PyList_New(b.n);
  if (out == NULL) goto done;
  /* Out of the collector's sight until every item is set: code that a collection runs while
   * the answers are made could find it through gc.get_objects(). */
  PyObject_GC_UnTrack(out);
  NumberCursor cursor = {0};
  for (Py_ssize_t r = 0; r < b.n; ++r) {
    if (r % SIGNAL_ROWS == 0 && PyErr_CheckSignals() < 0) {
      PyObject_GC_Track(out);
      Py_CLEAR(out);
      goto done;
    }
    PyObject* items[KELMORA_FIELDS_MAX];
    PyObject* const* class_strs = &strs[(size_t)row_class[r] * g_nclass];
    for (size_t j = 0; j < g_nclass; ++j) items[g_class_field[j]] = Py_NewRef(class_strs[j]);
    size_t made = 0;
    for (; made < g_nrow; ++made) {
      const size_t i = g_row_field[made];
      items[i] = LibraryText(w.row_text[i][r]);
      if (items[i] == NULL) break;
    }
    PyObject* number = made < g_nrow ? NULL : NextNumber(&w, &cursor, r);
    if (number == NULL) {
      for (size_t j = 0; j < g_nclass; ++j) Py_DECREF(items[g_class_field[j]]);
      for (size_t j = 0; j < made; ++j) Py_DECREF(items[g_row_field[j]]);
      PyObject_GC_Track(out);
      Py_CLEAR(out);
      goto done;
    }
    if (g_number_field >= 0) {
      items[g_number_field] = number;
    } else {
      Py_DECREF(number);
    }
    PyObject* answer = AnswerOf(items);
    if (answer == NULL) {
      PyObject_GC_Track(out);
      Py_CLEAR(out);
      goto done;
    }
    PyList_SET_ITEM(out, r, answer);
  }
  PyObject_GC_Track(out);
done:
  if (strs != NULL) {
    for (size_t i = 0; i < classes.count * g_nclass; ++i) Py_XDECREF(strs[i]);
    PyMem_RawFree(strs);
  }
  ClassesFree(&classes);
  WorkFree(&w);
  PyMem_RawFree(row_class);
  BulkEnd(&b);
  return out;
}

/* The categories of a column under construction, coded by text address. */
typedef struct {
  PyObject* categories; /* list of str */
  PyObject* codes;      /* str -> its code: texts at two addresses may be one category */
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

/* A field that an answer does not have: no category, missing in pandas (NaN). */
#define kNoCategory (-1)
#define kCategoryError (-2)

/* The code of `text`, adding it as a category when new; kCategoryError on error. Constant time
 * for each text: a column may have as many categories as rows (extensions). GIL held. */
static int32_t CategoricalCode(Categorical* c, const char* text) {
  if (text[0] == '\0') return kNoCategory;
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
  PyObject* value = LibraryText(text);
  if (value == NULL) return kCategoryError;
  PyObject* known = PyDict_GetItemWithError(c->codes, value);
  int32_t code;
  if (known != NULL) {
    code = (int32_t)PyLong_AsLong(known);
  } else if (PyErr_Occurred()) {
    Py_DECREF(value);
    return kCategoryError;
  } else {
    code = (int32_t)PyList_GET_SIZE(c->categories);
    PyObject* number = PyLong_FromLong(code);
    if (number == NULL || PyDict_SetItem(c->codes, value, number) < 0 ||
        PyList_Append(c->categories, value) < 0) {
      Py_XDECREF(number);
      Py_DECREF(value);
      return kCategoryError;
    }
    Py_DECREF(number);
  }
  Py_DECREF(value);
  if ((c->used + 1) * 2 > c->mask + 1) {
    if (CategoricalGrow(c) < 0) return kCategoryError;
  }
  i = HashPointer(text) & c->mask;
  while (c->keys[i] != NULL) i = (i + 1) & c->mask;
  c->keys[i] = text;
  c->values[i] = code;
  ++c->used;
  c->last_key = text;
  c->last_code = code;
  return code;
}

/* The columns of a frame, per field in FIELDS order:
 *   "number"       a list of str and None (no number), or the sequence of the inputs itself
 *                  when every row's number is its input object;
 *   any other      (codes, width, categories): codes a bytearray of one code per row, each
 *                  `width` bytes (the width pandas keeps codes in for that many categories, so
 *                  that it need not convert them), -1 where the answer has no such field;
 *                  categories a list of str. */
static PyObject* ColumnsOf(Bulk* started, int ok);

/* A frame's number: None where there is none (an invalid text), as pandas marks a missing
 * value, so that isna() and dropna() find it. Takes `number`, a new reference or NULL. */
static PyObject* NoNumberMissing(PyObject* number) {
  if (number != g_empty) return number;
  Py_DECREF(number);
  return Py_NewRef(Py_None);
}

static PyObject* Columns(PyObject* self, PyObject* args) {
  (void)self;
  PyObject* texts;
  int owned = 0;
  if (!PyArg_ParseTuple(args, "O|p:_columns", &texts, &owned)) return NULL;
  Bulk b = {0};
  return ColumnsOf(&b, (owned ? BulkStartOwned(&b, texts) : BulkStart(&b, texts)) == 0);
}

static PyObject* ColumnsUcs4(PyObject* self, PyObject* args) {
  (void)self;
  PyObject* array;
  PyObject* out;
  if (!PyArg_ParseTuple(args, "OO:_columns_ucs4", &array, &out)) return NULL;
  Bulk b = {0};
  return ColumnsOf(&b, BulkStartUcs4(&b, array, out) == 0);
}

/* pandas' width for the codes of `count` categories. */
static int CodeWidth(Py_ssize_t count) { return count < INT8_MAX ? 1 : count < INT16_MAX ? 2 : 4; }

/* codes[r] = table[index[r]] for r in [start, end), codes `width` bytes each. One loop per
 * width, so that each is a plain gather. */
static void GatherCodes(char* codes, int width, const int32_t* table, const int32_t* index,
                        Py_ssize_t start, Py_ssize_t end) {
  if (width == 1) {
    for (Py_ssize_t r = start; r < end; ++r) ((int8_t*)codes)[r] = (int8_t)table[index[r]];
  } else if (width == 2) {
    for (Py_ssize_t r = start; r < end; ++r) ((int16_t*)codes)[r] = (int16_t)table[index[r]];
  } else {
    for (Py_ssize_t r = start; r < end; ++r) ((int32_t*)codes)[r] = table[index[r]];
  }
}

/* codes[r] = values[r] for r in [start, end), narrowed to `width` bytes. */
static void NarrowCodes(char* codes, int width, const int32_t* values, Py_ssize_t start,
                        Py_ssize_t end) {
  for (Py_ssize_t r = start; r < end; ++r) {
    if (width == 1) {
      ((int8_t*)codes)[r] = (int8_t)values[r];
    } else if (width == 2) {
      ((int16_t*)codes)[r] = (int16_t)values[r];
    } else {
      ((int32_t*)codes)[r] = values[r];
    }
  }
}

/* Every row's codes, written by several threads a block of rows at a time: a million rows'
 * dozen columns are new memory, whose first writes cost as much as the gather itself. */
typedef struct {
  Py_ssize_t n;
  const int32_t* row_class;
  const int32_t* class_codes; /* class k's code in its j-th class field: [j * nclasses + k] */
  size_t nclasses;
  char* codes[KELMORA_FIELDS_MAX]; /* by field; NULL for "number" */
  int width[KELMORA_FIELDS_MAX];
  const int32_t* row_codes[KELMORA_FIELDS_MAX]; /* a row field's codes, by row */
  _Atomic size_t next;
} Gather;

static void* GatherBlocks(void* arg) {
  Gather* g = arg;
  for (;;) {
    const Py_ssize_t start =
        (Py_ssize_t)atomic_fetch_add_explicit(&g->next, 1, memory_order_relaxed) * BLOCK;
    if (start >= g->n) return NULL;
    const Py_ssize_t end = g->n - start < BLOCK ? g->n : start + BLOCK;
    /* A field at a time: the block's classes are read from the nearest cache for each. */
    for (size_t j = 0; j < g_nclass; ++j) {
      const size_t i = g_class_field[j];
      GatherCodes(g->codes[i], g->width[i], &g->class_codes[j * g->nclasses], g->row_class, start,
                  end);
    }
    for (size_t j = 0; j < g_nrow; ++j) {
      const size_t i = g_row_field[j];
      NarrowCodes(g->codes[i], g->width[i], g->row_codes[i], start, end);
    }
  }
}

/* Runs GatherBlocks on this thread and as many others as the lookup would use; the GIL is
 * released meanwhile (only the columns' own memory is written). */
static void GatherAll(Gather* g) {
  const int threads = ThreadsFor(g->n);
  PyThreadState* state = PyEval_SaveThread();
  pthread_t others[KELMORA_MAX_THREADS];
  int started = 0;
  while (started + 1 < threads && pthread_create(&others[started], NULL, GatherBlocks, g) == 0) {
    ++started;
  }
  GatherBlocks(g);
  for (int i = 0; i < started; ++i) pthread_join(others[i], NULL);
  PyEval_RestoreThread(state);
}

/* The columns over a started Bulk (`ok`: it started; else an error is set); ends it. */
static PyObject* ColumnsOf(Bulk* started, int ok) {
  Bulk b = *started;
  Work w = {0};
  PyObject* out = NULL;
  PyObject* number_column = NULL;
  int32_t* row_class = NULL;
  int32_t* class_codes = NULL; /* class k's code in its j-th class field: [j * count + k] */
  int32_t* row_codes[KELMORA_FIELDS_MAX] = {0}; /* a row field's codes, by row */
  PyObject* codes[KELMORA_FIELDS_MAX] = {0};
  int width[KELMORA_FIELDS_MAX] = {0};
  Classes classes = {0};
  Categorical cat[KELMORA_FIELDS_MAX];
  memset(cat, 0, sizeof cat);
  if (!ok) goto done;
  row_class = PyMem_RawMalloc(((size_t)b.n + 1) * sizeof(int32_t));
  if (row_class == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  if (LookUpAll(&b, row_class, 1, &classes, &w) < 0) goto done;

  if (g_number_field >= 0) {
    int inputs_are_numbers = b.items != NULL;
    for (Py_ssize_t r = 0; r < b.n && inputs_are_numbers; ++r) {
      inputs_are_numbers = w.what[r] == kNumberIsInput;
    }
    if (inputs_are_numbers) {
      number_column = Py_NewRef(b.items);
    } else if (b.ucs4) {
      /* Each row's number is the text kept when it was read; the str that MakeUcs4Strs made of
       * the item stays in its slot when it is that text, as it is but where another thread
       * wrote the array meanwhile. */
      NumberCursor cursor = {0};
      for (Py_ssize_t r = 0; r < b.n; ++r) {
        if (r % SIGNAL_ROWS == 0 && PyErr_CheckSignals() < 0) goto done;
        CursorAt(&w, &cursor, r);
        uint32_t size;
        const char* text = NextKept(&cursor, &size);
        PyObject* made = b.item[r];
        if (size == 0) {
          Py_SETREF(b.item[r], Py_NewRef(Py_None));
        } else if (!PyUnicode_Check(made) || !PyUnicode_IS_COMPACT_ASCII(made) ||
                   (size_t)PyUnicode_GET_LENGTH(made) != size ||
                   memcmp(PyUnicode_DATA(made), text, size) != 0) {
          PyObject* v = OwnText(text, size, NULL);
          if (v == NULL) goto done;
          Py_SETREF(b.item[r], v);
        }
      }
      number_column = Py_NewRef(b.items);
    } else {
      number_column = PyList_New(b.n);
      if (number_column == NULL) goto done;
      NumberCursor cursor = {0};
      for (Py_ssize_t r = 0; r < b.n; ++r) {
        if (r % SIGNAL_ROWS == 0 && PyErr_CheckSignals() < 0) goto done;
        PyObject* v = NoNumberMissing(NextNumber(&w, &cursor, r));
        if (v == NULL) goto done;
        PyList_SET_ITEM(number_column, r, v);
      }
    }
  }
  /* The categories: a class field's texts coded once per class (a few thousand lookups, not
   * one a row), a row field's once per row. */
  class_codes = PyMem_RawMalloc((classes.count * g_nclass + 1) * sizeof(int32_t));
  if (class_codes == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (size_t i = 0; i < g_nfields; ++i) {
    if ((Py_ssize_t)i == g_number_field) continue;
    cat[i].categories = PyList_New(0);
    cat[i].codes = PyDict_New();
    if (cat[i].categories == NULL || cat[i].codes == NULL || CategoricalGrow(&cat[i]) < 0) {
      goto done;
    }
    const int slot = g_class_slot[i];
    if (slot < 0) {
      row_codes[i] = PyMem_RawMalloc(((size_t)b.n + 1) * sizeof(int32_t));
      if (row_codes[i] == NULL) {
        PyErr_NoMemory();
        goto done;
      }
    }
    const size_t count = slot >= 0 ? classes.count : (size_t)b.n;
    for (size_t k = 0; k < count; ++k) {
      if (k % SIGNAL_ROWS == 0 && PyErr_CheckSignals() < 0) goto done;
      const char* text = slot >= 0 ? classes.keys[k * g_nclass + (size_t)slot] : w.row_text[i][k];
      const int32_t code = CategoricalCode(&cat[i], text);
      if (code == kCategoryError) goto done;
      if (slot >= 0) {
        class_codes[(size_t)slot * classes.count + k] = code;
      } else {
        row_codes[i][k] = code;
      }
    }
    width[i] = CodeWidth(PyList_GET_SIZE(cat[i].categories));
    codes[i] = PyByteArray_FromStringAndSize(NULL, b.n * width[i]);
    if (codes[i] == NULL) goto done;
  }
  /* Each row's codes: its class's, and its own. */
  Gather gather = {
      .n = b.n, .row_class = row_class, .class_codes = class_codes, .nclasses = classes.count};
  for (size_t i = 0; i < g_nfields; ++i) {
    if ((Py_ssize_t)i == g_number_field) continue;
    gather.codes[i] = PyByteArray_AS_STRING(codes[i]);
    gather.width[i] = width[i];
    gather.row_codes[i] = row_codes[i];
  }
  GatherAll(&gather);
  out = PyTuple_New((Py_ssize_t)g_nfields);
  if (out == NULL) goto done;
  for (size_t i = 0; i < g_nfields; ++i) {
    PyObject* column;
    if ((Py_ssize_t)i == g_number_field) {
      column = number_column;
      number_column = NULL;
    } else {
      column = Py_BuildValue("(OiO)", codes[i], width[i], cat[i].categories);
      if (column == NULL) {
        Py_CLEAR(out);
        goto done;
      }
    }
    PyTuple_SET_ITEM(out, (Py_ssize_t)i, column);
  }
done:
  for (size_t i = 0; i < KELMORA_FIELDS_MAX; ++i) {
    Py_XDECREF(codes[i]);
    Py_XDECREF(cat[i].categories);
    Py_XDECREF(cat[i].codes);
    PyMem_Free(cat[i].keys);
    PyMem_Free(cat[i].values);
    PyMem_RawFree(row_codes[i]);
  }
  PyMem_RawFree(class_codes);
  PyMem_RawFree(row_class);
  WorkFree(&w);
  ClassesFree(&classes);
  Py_XDECREF(number_column);
  BulkEnd(&b);
  return out;
}

/* The processors this process may run on. */
static int Processors(void) {
  long count = 1;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
#else
  count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count < 1 ? 1 : count > KELMORA_MAX_THREADS ? KELMORA_MAX_THREADS : (int)count;
}

static PyObject* SetThreads(PyObject* self, PyObject* arg) {
  (void)self;
  const long threads = PyLong_AsLong(arg);
  if (threads == -1 && PyErr_Occurred()) return NULL;
  if (threads < 0 || threads > KELMORA_MAX_THREADS) {
    return PyErr_Format(PyExc_ValueError, "_threads() takes 0 to %d", KELMORA_MAX_THREADS);
  }
  const int before = g_threads;
  g_threads = threads == 0 ? Processors() : (int)threads;
  return PyLong_FromLong(before);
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

/* ---- corrections ---------------------------------------------------------------------- */

/* A load changes the answers of some prefixes for every later call: nothing here keeps an
 * answer across calls, and the library keeps the texts of earlier answers valid until the
 * handle closes. Other threads may go on looking up meanwhile. */
static int LoadInto(kelmora* handle, PyObject* arg) {
  PyObject* path = NULL;
  if (arg != Py_None && !PyUnicode_FSConverter(arg, &path)) return -1;
  char error[1024] = "";
  int n;
  const char* name = path ? PyBytes_AS_STRING(path) : NULL;
  Py_BEGIN_ALLOW_THREADS n = kelmora_load_corrections(handle, name, error, sizeof error);
  Py_END_ALLOW_THREADS Py_XDECREF(path);
  if (n < 0) {
    PyErr_SetString(PyExc_ValueError, error);
    return -1;
  }
  return n;
}

static PyObject* LoadCorrections(PyObject* self, PyObject* arg) {
  (void)self;
  const int n = LoadInto(g_handle, arg);
  return n < 0 ? NULL : PyLong_FromLong(n);
}

/* Checks a file as a load would, on a handle of its own: the process's answers stay. */
static PyObject* CheckCorrections(PyObject* self, PyObject* arg) {
  (void)self;
  kelmora* handle = kelmora_open();
  if (handle == NULL) return PyErr_NoMemory();
  const int n = LoadInto(handle, arg);
  kelmora_close(handle);
  return n < 0 ? NULL : PyLong_FromLong(n);
}

/* ---- the module ----------------------------------------------------------------------- */

static PyMethodDef kMethods[] = {
    {"lookup", Lookup, METH_O, "lookup(text, /)\n--\n\nThe answer for one number written as text."},
    {"lookup_many", LookupMany, METH_O,
     "lookup_many(texts, /)\n--\n\nThe answers for an iterable of texts, as a list, in order."},
    {"_columns", Columns, METH_VARARGS,
     "_columns(texts, owned=False, /)\n--\n\nPer field: (codes, width, categories), or for "
     "\"number\" a list of str (None where an answer has no number) or `texts` itself. A "
     "field that an answer does not have is code -1. None, NaN and the objects given to "
     "_set_missing() are answered as \"\". `owned`: `texts` is a list that nothing else "
     "holds, read without a copy."},
    {"_columns_ucs4", ColumnsUcs4, METH_VARARGS,
     "_columns_ucs4(array, out, /)\n--\n\nAs _columns(), over a one-dimensional numpy 'U' "
     "array, read from its buffer; the \"number\" column is `out`, a new object array of the "
     "same length that nothing else holds, filled in."},
    {"_threads", SetThreads, METH_O,
     "_threads(count, /)\n--\n\nThe threads bulk calls may use from now on (0: one per "
     "processor, as at import); returns the count before."},
    {"load_corrections", LoadCorrections, METH_O,
     "load_corrections(path, /)\n--\n\nLays a corrections file over the data for every later "
     "lookup; None drops them. Returns how many prefixes it corrects; ValueError names the "
     "file and line of a fault, and the corrections before stay."},
    {"_check_corrections", CheckCorrections, METH_O,
     "_check_corrections(path, /)\n--\n\nAs load_corrections(), changing nothing."},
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
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main = threading == NULL ? NULL : PyObject_CallMethod(threading, "main_thread", NULL);
  PyObject* ident = main == NULL ? NULL : PyObject_GetAttrString(main, "ident");
  Py_XDECREF(main);
  Py_XDECREF(threading);
  if (ident == NULL) return NULL;
  g_main_thread = PyLong_AsUnsignedLong(ident);
  Py_DECREF(ident);
  if (g_main_thread == (unsigned long)-1 && PyErr_Occurred()) return NULL;
  g_nfields = kelmora_field_count();
  g_threads = Processors();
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
    if (per_number && strcmp(name, "number") != 0) g_row_field[g_nrow++] = i;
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
      PyModule_AddStringConstant(m, "DATA_VERSION", kelmora_data_version()) < 0 ||
      PyModule_AddStringConstant(m, "DATA_SOURCE", kelmora_data_source()) < 0 ||
      PyModule_AddIntConstant(m, "_NUMBER_FIELD", (long)g_number_field) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
