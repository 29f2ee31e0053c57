// Native module functions of MatrixFunctions: the vector and matrix
// constructors and their arithmetic. Vectors and matrices are Hashes of the
// runtime library's classes Vec2 ... Mat4; everything is read into plain
// records first, computed in single precision, and turned into Ruby values
// only when the result is built.
#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include "bindings/ffi.h"
#include "bindings/ruby_util.h"

namespace {

// What a value is, decided by kind_of? against the six classes.
enum Kind { KIND_OTHER, KIND_NIL, KIND_NUMBER, KIND_VEC2, KIND_VEC3, KIND_VEC4, KIND_MAT2, KIND_MAT3, KIND_MAT4 };

// Valid only for the six vector and matrix kinds: for KIND_NUMBER it yields -2, so callers first
// rule numbers out, as to_ruby does by returning early.
inline bool vector_kind(Kind k) { return k >= KIND_VEC2 && k <= KIND_VEC4; }
inline bool matrix_kind(Kind k) { return k >= KIND_MAT2 && k <= KIND_MAT4; }
// The size N of a VecN or MatN.
inline int size_of(Kind k) { return vector_kind(k) ? k - KIND_VEC2 + 2 : k - KIND_MAT2 + 2; }
// The VecN kind for n from 2 to 4, e.g. 3 gives KIND_VEC3; matrices use it to find the class of
// their rows.
inline Kind vector_of_size(int n) { return static_cast<Kind>(KIND_VEC2 + n - 2); }

// The classes, looked up once the runtime library is loaded (null when it lacks one).
RClass *classes[KIND_MAT4 + 1];

struct Names {
    mrb_sym component[4];  // x, y, z, w
};
Names names;
// The interpreter the symbols in names were interned for; ffi_init_matrix sets it back to null.
mrb_state *names_for = nullptr;

// Every function below that reads or writes components calls this before touching names, since
// read_vector, new_vector and construct index names.component directly. When
// mlk_ruby_names_current reports false, all four symbols are interned again and names_for takes
// this interpreter.
void ensure_names(mrb_state *mrb) {
    if (!mlk_ruby_names_current(mrb, names_for, names.component[3], "w")) {
        names.component[0] = mrb_intern_lit(mrb, "x");
        names.component[1] = mrb_intern_lit(mrb, "y");
        names.component[2] = mrb_intern_lit(mrb, "z");
        names.component[3] = mrb_intern_lit(mrb, "w");
        names_for = mrb;
    }
}

// The order of tests matters: nil and numbers are settled before the Hash test, and the class loop
// runs from Vec2 to Mat4 and stops at the first class the value is a kind of. Classes left null at
// setup are skipped, so a missing class never matches.
Kind kind_of(mrb_state *mrb, mrb_value v) {
    if (mrb_nil_p(v)) {
        return KIND_NIL;
    }
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        return KIND_NUMBER;
    }
    // The accessors below need a Hash underneath, whatever kind_of? says.
    if (!mrb_hash_p(v)) {
        return KIND_OTHER;
    }
    for (int k = KIND_VEC2; k <= KIND_MAT4; ++k) {
        if (classes[k] && mrb_obj_is_kind_of(mrb, v, classes[k])) {
            return static_cast<Kind>(k);
        }
    }
    return KIND_OTHER;
}

// Integers go through float, so values past 2^24 lose precision: 16777217 reads as 16777216.
inline float number(mrb_value v) {
    if (mrb_float_p(v)) {
        return static_cast<float>(mrb_float(v));
    }
    if (mrb_integer_p(v)) {
        return static_cast<float>(mrb_integer(v));
    }
    return 0.0f;  // nil, booleans and anything else
}

// A value read into single precision: a number, or N components of a
// vector, or N x N elements of a matrix in row order.
struct Value {
    // The kind the entries in e were read as.
    Kind kind;
    // A number in e[0], a vector's N components in e[0..N-1], a matrix's element (i, j) at e[i * N
    // + j]; 16 is room for a Mat4.
    float e[16];
};

// A vector Hash's components; anything but a Hash reads as zeros.
void read_vector(mrb_state *mrb, mrb_value hash, int n, float *out) {
    // A missing key fetches nil and number turns that into 0, so a Vec3 Hash with only :x and :y
    // reads z as 0.
    for (int j = 0; j < n; ++j) {
        out[j] = mrb_hash_p(hash)
                     ? number(mrb_hash_fetch(mrb, hash, mrb_symbol_value(names.component[j]), mrb_nil_value()))
                     : 0.0f;
    }
}

Value read_value(mrb_state *mrb, mrb_value v, Kind kind) {
    Value out;
    out.kind = kind;
    // Zeroed so entries past the value's size, and every entry for KIND_OTHER and KIND_NIL, read
    // as 0.
    SDL_memset(out.e, 0, sizeof out.e);
    if (kind == KIND_NUMBER) {
        out.e[0] = number(v);
    } else if (vector_kind(kind)) {
        read_vector(mrb, v, size_of(kind), out.e);
    } else if (matrix_kind(kind)) {
        const int n = size_of(kind);
        for (int i = 0; i < n; ++i) {
            // A row that is not a Hash reads as zeros (read_vector checks).
            const mrb_value row = mrb_hash_fetch(mrb, v, mrb_int_value(mrb, i), mrb_nil_value());
            // Rows are the Hash keys 0 to N-1, and row i lands at e + i * N: in a Mat3, row 2
            // fills e[6..8].
            read_vector(mrb, row, n, out.e + i * n);
        }
    }
    return out;
}

// mrb_obj_new calls the class's initialize with no arguments; components are set afterwards with
// mrb_hash_set.
mrb_value new_of(mrb_state *mrb, Kind kind) { return mrb_obj_new(mrb, classes[kind], 0, nullptr); }

// Results are widened from single precision, so 0.1 comes back as 0.100000001490116....
mrb_value float_value(mrb_state *mrb, float f) { return mrb_float_value(mrb, static_cast<mrb_float>(f)); }

// Each component becomes a Float under its symbol key, whatever type the input had.
mrb_value new_vector(mrb_state *mrb, int n, const float *e) {
    const mrb_value v = new_of(mrb, vector_of_size(n));
    for (int j = 0; j < n; ++j) {
        mrb_hash_set(mrb, v, mrb_symbol_value(names.component[j]), float_value(mrb, e[j]));
    }
    return v;
}

// The Ruby value of a computed vector, matrix or number (a Float).
mrb_value to_ruby(mrb_state *mrb, const Value &value) {
    if (value.kind == KIND_NUMBER) {
        return float_value(mrb, value.e[0]);
    }
    // Reached only by vectors and matrices, since numbers have returned above.
    const int n = size_of(value.kind);
    if (vector_kind(value.kind)) {
        return new_vector(mrb, n, value.e);
    }
    const mrb_value m = new_of(mrb, value.kind);
    // The same layout read_value expects, integer keys 0 to N-1 holding VecN rows, so a result can
    // be passed back in.
    for (int i = 0; i < n; ++i) {
        mrb_hash_set(mrb, m, mrb_int_value(mrb, i), new_vector(mrb, n, value.e + i * n));
    }
    return m;
}

// Walks the superclass chain up to null, so Hash itself and every subclass of it count.
bool hash_class_p(mrb_state *mrb, RClass *klass) {
    for (RClass *c = klass; c; c = c->super) {
        if (c == mrb->hash_class) {
            return true;
        }
    }
    return false;
}

// Numbers need no class. A vector needs its own class (tested twice, as it is its own row size); a
// matrix needs its class and its row class, e.g. Mat3 needs Mat3 and Vec3.
bool classes_present(Kind kind) {
    if (!vector_kind(kind) && !matrix_kind(kind)) {
        return true;
    }
    return classes[kind] && classes[vector_of_size(size_of(kind))];
}

// --- constructors ---------------------------------------------------------------

template <Kind kind>
mrb_value construct(mrb_state *mrb, mrb_value) {
    // Indexed by kind - KIND_VEC2, so the order must follow the enum: vec2, vec3, vec4, then mat2,
    // mat3, mat4.
    static const char *const kMessages[] = {
        "~vec2~ must be given 2 arguments.", "~vec3~ must be given 3 arguments.", "~vec4~ must be given 4 arguments.",
        "~mat2~ must be given 4 arguments.", "~mat3~ must be given 9 arguments.", "~mat4~ must be given 16 arguments.",
    };
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    const int n = size_of(kind);
    // Vectors take N arguments and matrices N * N: vec3 wants 3, mat3 wants 9.
    const int wanted = vector_kind(kind) ? n : n * n;
    if (argc != wanted) {
        // The count is checked before the classes, so a wrong count raises even when the classes
        // are absent.
        mrb_raise(mrb, E_ARGUMENT_ERROR, kMessages[kind - KIND_VEC2]);
    }
    // Without the needed classes the constructor answers nil rather than raising.
    if (!classes_present(kind)) {
        return mrb_nil_value();
    }
    ensure_names(mrb);
    // The given objects are stored as they are.
    if (vector_kind(kind)) {
        const mrb_value v = new_of(mrb, kind);
        for (int j = 0; j < n; ++j) {
            mrb_hash_set(mrb, v, mrb_symbol_value(names.component[j]), argv[j]);
        }
        return v;
    }
    const mrb_value m = new_of(mrb, kind);
    for (int i = 0; i < n; ++i) {
        const mrb_value row = new_of(mrb, vector_of_size(n));
        for (int j = 0; j < n; ++j) {
            // Arguments fill rows in order: mat2(a, b, c, d) gives row 0 {x: a, y: b} and row 1
            // {x: c, y: d}.
            mrb_hash_set(mrb, row, mrb_symbol_value(names.component[j]), argv[i * n + j]);
        }
        mrb_hash_set(mrb, m, mrb_int_value(mrb, i), row);
    }
    return m;
}

// --- arithmetic -----------------------------------------------------------------

// acc * arg; false for a pair that has no product.
bool multiply(Value *acc, const Value &arg) {
    // Zeroed because the products below accumulate into it with +=.
    Value out;
    SDL_memset(out.e, 0, sizeof out.e);
    if (acc->kind == KIND_NUMBER && arg.kind == KIND_NUMBER) {
        acc->e[0] *= arg.e[0];
        return true;
    }
    // A number with a vector or matrix fails here, so scalar scaling gives nil through mul.
    if (!vector_kind(acc->kind) && !matrix_kind(acc->kind)) {
        return false;
    }
    if (!vector_kind(arg.kind) && !matrix_kind(arg.kind)) {
        return false;
    }
    const int n = size_of(acc->kind);
    // Sizes must agree, so a Vec3 times a Mat4 fails.
    if (size_of(arg.kind) != n) {
        return false;
    }
    if (vector_kind(acc->kind) && matrix_kind(arg.kind)) {
        out.kind = acc->kind;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < n; ++k) {
                // Applies the matrix to the vector as a column, M times v: v = (1, 2) with rows
                // (0, 1) and (1, 0) gives (2, 1).
                out.e[i] += arg.e[i * n + k] * acc->e[k];
            }
        }
    } else if (matrix_kind(acc->kind) && matrix_kind(arg.kind)) {
        out.kind = acc->kind;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k) {
                    // The row-by-column product acc times arg, in that order.
                    out.e[i * n + j] += acc->e[i * n + k] * arg.e[k * n + j];
                }
            }
        }
    } else if (vector_kind(acc->kind) && vector_kind(arg.kind)) {
        out.kind = acc->kind;
        for (int i = 0; i < n; ++i) {
            // Component by component: (1, 2, 3) and (4, 5, 6) give (4, 10, 18).
            out.e[i] = acc->e[i] * arg.e[i];
        }
    } else {
        return false;  // a matrix times a vector
    }
    *acc = out;
    return true;
}

mrb_value matrix_mul(mrb_state *mrb, mrb_value) {
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    // No arguments gives nil.
    if (argc == 0) {
        return mrb_nil_value();
    }
    ensure_names(mrb);
    // Caches the kinds of the first 64 arguments; arguments after that are classified again in the
    // loop below.
    Kind kinds[64] = {};
    for (mrb_int i = 0; i < argc; ++i) {
        const Kind k = kind_of(mrb, argv[i]);
        // A nil anywhere makes the whole product nil before any arithmetic is done.
        if (k == KIND_NIL) {
            return mrb_nil_value();
        }
        if (i < 64) {
            kinds[i] = k;
        }
    }
    const Kind first = kinds[0];
    // Only the first argument is checked here; a later unrecognized one fails inside multiply.
    if (first == KIND_OTHER) {
        return mrb_nil_value();
    }
    if (first == KIND_NUMBER && argc == 1) {
        // A lone vector or matrix instead goes on and comes back as a new object with Float
        // components.
        return argv[0];  // a number stays that number
    }
    Value acc = read_value(mrb, argv[0], first);
    for (mrb_int i = 1; i < argc; ++i) {
        const Kind k = i < 64 ? kinds[i] : kind_of(mrb, argv[i]);
        if (!multiply(&acc, read_value(mrb, argv[i], k))) {
            return mrb_nil_value();
        }
    }
    // Numbers pass the class test, so mul(2, 3) folds to 6 and returns 6.0.
    return classes_present(acc.kind) ? to_ruby(mrb, acc) : mrb_nil_value();
}

// Nil arguments are skipped wherever they stand, unlike mul, where one nil gives nil.
mrb_value matrix_add(mrb_state *mrb, mrb_value) {
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    ensure_names(mrb);
    mrb_value first = mrb_nil_value();
    Value acc;
    acc.kind = KIND_NIL;
    int taken = 0;
    for (mrb_int i = 0; i < argc; ++i) {
        const Kind k = kind_of(mrb, argv[i]);
        if (k == KIND_NIL) {
            continue;
        }
        // The first non-nil argument becomes the accumulator even when its kind is unrecognized; a
        // second non-nil argument then fails the test below.
        if (taken == 0) {
            first = argv[i];
            acc = read_value(mrb, argv[i], k);
            ++taken;
            continue;
        }
        // Operands must have exactly the same kind: a Vec2 plus a Vec3, or a number plus a vector,
        // gives nil.
        const bool same = k == acc.kind && (k == KIND_NUMBER || vector_kind(k) || matrix_kind(k));
        if (!same) {
            return mrb_nil_value();
        }
        const Value arg = read_value(mrb, argv[i], k);
        // How many entries to add: 1 for a number, 3 for a Vec3, 9 for a Mat3.
        const int count = k == KIND_NUMBER ? 1 : vector_kind(k) ? size_of(k) : size_of(k) * size_of(k);
        for (int j = 0; j < count; ++j) {
            acc.e[j] += arg.e[j];
        }
        ++taken;
    }
    // add(nil, v, nil) returns v itself, not a copy.
    if (taken <= 1) {
        return first;  // the first argument as it is (nil when there was none)
    }
    // add(1, 2) returns 3.0.
    return classes_present(acc.kind) ? to_ruby(mrb, acc) : mrb_nil_value();
}

// Both vectors of the same size, read; false otherwise.
bool two_vectors(mrb_state *mrb, mrb_value u, mrb_value v, Value *a, Value *b) {
    const Kind ku = kind_of(mrb, u);
    // Both must be vectors of one size; a Vec2 with a Vec3 fails.
    if (!vector_kind(ku) || kind_of(mrb, v) != ku) {
        return false;
    }
    *a = read_value(mrb, u, ku);
    *b = read_value(mrb, v, ku);
    return true;
}

mrb_value matrix_dot(mrb_state *mrb, mrb_value) {
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    ensure_names(mrb);
    mrb_value given[2];
    int count = 0;
    // Only the first two non-nil arguments are used; later ones are ignored.
    for (mrb_int i = 0; i < argc && count < 2; ++i) {
        if (!mrb_nil_p(argv[i])) {
            given[count++] = argv[i];
        }
    }
    if (count == 0) {
        return mrb_nil_value();
    }
    if (count == 1) {
        // A single non-nil argument is returned unchanged, whatever it is.
        return given[0];
    }
    Value a, b;
    if (!two_vectors(mrb, given[0], given[1], &a, &b)) {
        return mrb_nil_value();
    }
    float sum = 0.0f;
    for (int j = 0; j < size_of(a.kind); ++j) {
        // dot((1, 2, 3), (4, 5, 6)) gives 4 + 10 + 18 = 32.0.
        sum += a.e[j] * b.e[j];
    }
    return float_value(mrb, sum);
}

mrb_value matrix_cross(mrb_state *mrb, mrb_value) {
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*!", &argv, &argc);
    ensure_names(mrb);
    Value a, b;
    // The argc test comes first so argv[1] is read only when it exists; both operands must be
    // Vec3, and arguments past the second are ignored.
    if (argc < 2 || kind_of(mrb, argv[0]) != KIND_VEC3 || !two_vectors(mrb, argv[0], argv[1], &a, &b)) {
        return mrb_nil_value();
    }
    Value out;
    out.kind = KIND_VEC3;
    // (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1); to_ruby reads only the first three entries of
    // out.
    out.e[0] = a.e[1] * b.e[2] - a.e[2] * b.e[1];
    out.e[1] = a.e[2] * b.e[0] - a.e[0] * b.e[2];
    out.e[2] = a.e[0] * b.e[1] - a.e[1] * b.e[0];
    return to_ruby(mrb, out);
}

mrb_value matrix_distance(mrb_state *mrb, mrb_value) {
    mrb_value u, v;
    // "oo" takes exactly two arguments; any other count raises ArgumentError.
    mrb_get_args(mrb, "oo", &u, &v);
    ensure_names(mrb);
    Value a, b;
    if (!two_vectors(mrb, u, v, &a, &b)) {
        return mrb_nil_value();
    }
    float sum = 0.0f;
    for (int j = 0; j < size_of(a.kind); ++j) {
        const float d = a.e[j] - b.e[j];
        sum += d * d;
    }
    // (0, 0) to (3, 4) gives sqrtf(25) = 5.0.
    return float_value(mrb, sqrtf(sum));
}

// The unit vector of v (all zeros stay zeros); false for anything but a vector.
bool normalized(mrb_state *mrb, mrb_value v, Value *out) {
    const Kind k = kind_of(mrb, v);
    if (!vector_kind(k)) {
        return false;
    }
    *out = read_value(mrb, v, k);
    float sum = 0.0f;
    for (int j = 0; j < size_of(k); ++j) {
        sum += out->e[j] * out->e[j];
    }
    // A zero vector keeps its zeros instead of dividing by a zero length; (3, 4) becomes (0.6,
    // 0.8).
    if (sum != 0.0f) {
        const float length = sqrtf(sum);
        for (int j = 0; j < size_of(k); ++j) {
            out->e[j] /= length;
        }
    }
    return true;
}

mrb_value matrix_normalize(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    ensure_names(mrb);
    Value out;
    return normalized(mrb, v, &out) ? to_ruby(mrb, out) : mrb_nil_value();
}

mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    ensure_names(mrb);
    Value out;
    if (!normalized(mrb, v, &out)) {
        return mrb_nil_value();
    }
    // Writes the unit components back into the caller's own Hash as Floats; keys other than the
    // first N components are left as they are.
    for (int j = 0; j < size_of(out.kind); ++j) {
        mrb_hash_set(mrb, v, mrb_symbol_value(names.component[j]), float_value(mrb, out.e[j]));
    }
    return v;
}

// Cofactor expansion along the first row of the n x n matrix in m (row order).
float determinant_of(const float *m, int n) {
    // Sizes run from 1 to 4: a Mat4 recurses to 3 x 3 minors, which fit in minor[9], then to 2 x
    // 2.
    if (n == 1) {
        return m[0];
    }
    if (n == 2) {
        // [[1, 2], [3, 4]] gives 1 * 4 - 2 * 3 = -2.
        return m[0] * m[3] - m[1] * m[2];
    }
    float sum = 0.0f;
    float minor[9];
    for (int col = 0; col < n; ++col) {
        int at = 0;
        for (int i = 1; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (j != col) {
                    minor[at++] = m[i * n + j];
                }
            }
        }
        const float term = m[col] * determinant_of(minor, n - 1);
        // Signs alternate along the first row: +, -, +, -.
        sum += (col % 2 == 0) ? term : -term;
    }
    return sum;
}

mrb_value matrix_determinant(mrb_state *mrb, mrb_value) {
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    ensure_names(mrb);
    const Kind k = kind_of(mrb, m);
    if (!matrix_kind(k)) {
        // Anything but a matrix gives 0.0 here, where inverse gives nil.
        return mrb_float_value(mrb, 0.0);
    }
    const Value v = read_value(mrb, m, k);
    return float_value(mrb, determinant_of(v.e, size_of(k)));
}

// The adjugate over the determinant: entry (i, j) is the cofactor of (j, i)
// divided by d. Nil for a singular matrix and for anything not a matrix.
mrb_value matrix_inverse(mrb_state *mrb, mrb_value) {
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    ensure_names(mrb);
    const Kind k = kind_of(mrb, m);
    if (!matrix_kind(k)) {
        return mrb_nil_value();
    }
    const int n = size_of(k);
    const Value v = read_value(mrb, m, k);
    const float d = determinant_of(v.e, n);
    // The test is exact, so a nearly singular matrix still inverts, with very large entries.
    if (d == 0.0f || !isfinite(d)) {
        return mrb_nil_value();
    }
    Value out;
    out.kind = k;
    float minor[9];
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Cofactor of (j, i): the determinant without row j and column i.
            int at = 0;
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) {
                    // Skipping row j and column i transposes the cofactors. For [[1, 2], [3, 4]]
                    // with d = -2, entry (0, 1) uses the minor [2] with sign -, giving -2 / -2 =
                    // 1, and the whole inverse is [[-2, 1], [1.5, -0.5]].
                    if (r != j && c != i) {
                        minor[at++] = v.e[r * n + c];
                    }
                }
            }
            const float cofactor = determinant_of(minor, n - 1);
            out.e[i * n + j] = ((i + j) % 2 == 0 ? cofactor : -cofactor) / d;
        }
    }
    return to_ruby(mrb, out);
}

mrb_value matrix_transpose(mrb_state *mrb, mrb_value) {
    mrb_value m;
    mrb_get_args(mrb, "o", &m);
    ensure_names(mrb);
    // Only Mat3 is transposed; Mat2, Mat4 and anything else give nil.
    if (kind_of(mrb, m) != KIND_MAT3) {
        return mrb_nil_value();
    }
    const Value v = read_value(mrb, m, KIND_MAT3);
    Value out;
    out.kind = KIND_MAT3;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.e[i * 3 + j] = v.e[j * 3 + i];
        }
    }
    return to_ruby(mrb, out);
}

// Entries with MRB_ARGS_ANY check their own argument counts inside the function.
const FfiMethod kMatrixMethods[] = {
    {"vec2", construct<KIND_VEC2>, MRB_ARGS_ANY()},
    {"mat2", construct<KIND_MAT2>, MRB_ARGS_ANY()},
    {"vec3", construct<KIND_VEC3>, MRB_ARGS_ANY()},
    {"mat3", construct<KIND_MAT3>, MRB_ARGS_ANY()},
    {"vec4", construct<KIND_VEC4>, MRB_ARGS_ANY()},
    {"mat4", construct<KIND_MAT4>, MRB_ARGS_ANY()},
    {"mul", matrix_mul, MRB_ARGS_ANY()},
    {"add", matrix_add, MRB_ARGS_ANY()},
    {"dot", matrix_dot, MRB_ARGS_ANY()},
    {"cross", matrix_cross, MRB_ARGS_ANY()},
    {"distance", matrix_distance, MRB_ARGS_REQ(2)},
    {"normalize", matrix_normalize, MRB_ARGS_REQ(1)},
    {"normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1)},
    {"determinant", matrix_determinant, MRB_ARGS_REQ(1)},
    {"inverse", matrix_inverse, MRB_ARGS_REQ(1)},
    {"transpose", matrix_transpose, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_init_matrix(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    const mrb_value object = mrb_obj_value(mrb->object_class);
    static const char *const kClassNames[] = {"Vec2", "Vec3", "Vec4", "Mat2", "Mat3", "Mat4"};
    for (int k = KIND_VEC2; k <= KIND_MAT4; ++k) {
        RClass *klass = ffi_find_class(mrb, object, kClassNames[k - KIND_VEC2], 1);
        // Only Hashes hold vectors: a class of that name that is no Hash is not one of them.
        classes[k] = klass && hash_class_p(mrb, klass) ? klass : nullptr;
        // Records whatever class was found, including one refused as a non-Hash above; nil when
        // none was.
        ctx->matrix_classes[k - KIND_VEC2] = klass ? mrb_obj_value(klass) : mrb_nil_value();
    }
    names_for = nullptr;
    RClass *target = ffi_find_class(mrb, object, "MatrixFunctions", 0);
    if (!target) {
        return;  // a runtime library without MatrixFunctions gets no native vectors
    }
    // Registered as module functions of MatrixFunctions, callable on the module itself.
    ffi_define_methods(mrb, target, kMatrixMethods, FFI_MODULE_FUNCTION);
}

}  // extern "C"
