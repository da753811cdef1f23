#!/usr/bin/env python3
"""Writes clean_network.inc: the exchanges that take the median of a small
window from its columns, each column already sorted (the columns are shared
by neighbouring windows, so they are sorted once per row), and the
exchanges that sort one column.

A window of `columns` sorted columns of `rows` values has wire c * rows + j
for the j-th smallest value of column c. The selection comes from Batcher's
odd-even merges of the columns (each padded to a power of two with values
above every byte, which the exchanges then never move), cut down to the
exchanges that reach the output: the value of rank n / 2 of the n = columns
x rows values (the upper middle one for an even n). Exchanges that never
swap are dropped; an exchange (a, b) puts the smaller value on wire a and
the larger on wire b, and where only one of them is used later, only that
one is kept.

Every network is checked on every input of zeros and ones with sorted
columns (which by the zero-one principle proves it for every input) and on
random bytes.

    python3 make_network.py > clean_network.inc
"""
import itertools
import random

# (columns, rows): the 3 x 3 and 5 x 5 windows and every window they make
# where the image's sides cut them (down to h + 1 of 2h + 1 columns or rows).
WINDOWS = sorted({(c, r) for h in (1, 2) for c in range(h + 1, 2 * h + 2) for r in range(h + 1, 2 * h + 2)})


def odd_even_merge(lo, n, r):
    """Batcher's merge of wires lo .. lo + n - 1 (two sorted halves), step r."""
    step = r * 2
    if step < n:
        yield from odd_even_merge(lo, n, step)
        yield from odd_even_merge(lo + r, n, step)
        for i in range(lo + r, lo + n - r, step):
            yield (i, i + r)
    else:
        yield (lo, lo + r)


def merge_sort_runs(run, count):
    """Exchanges merging `count` sorted runs of `run` wires (powers of two)."""
    size = run
    while size < run * count:
        for lo in range(0, run * count, 2 * size):
            yield from odd_even_merge(lo, 2 * size, 1)
        size *= 2


def power_of_two(n):
    p = 1
    while p < n:
        p *= 2
    return p


def plan(run_length, count, outputs):
    """The exchanges on real wires that merge `count` sorted runs of
    run_length real values and give the sorted positions in `outputs`:
    [(a, b, kind)] with kind "both", "min" (a = min) or "max" (b = max), and
    the real wire holding each output."""
    run = power_of_two(run_length)
    runs = power_of_two(count)
    # Padded wire w: run w // run, rank w % run; None stands above every byte.
    label = {}
    for w in range(run * runs):
        c, j = divmod(w, run)
        label[w] = c * run_length + j if c < count and j < run_length else None
    steps = []
    for a, b in merge_sort_runs(run, runs):
        la, lb = label[a], label[b]
        if lb is None:
            continue  # min(x, top) stays on a
        if la is None:
            label[a], label[b] = lb, None  # the real value moves down
            continue
        steps.append((la, lb))
    out_wires = [label[p] for p in outputs]
    assert all(w is not None for w in out_wires)
    # An exchange that never swaps a zero-one input of sorted runs never
    # swaps any input: dropped. Each wire holds one bit per such input.
    inputs = list(itertools.product(range(run_length + 1), repeat=count))
    bits = [0] * (run_length * count)
    for i, ones in enumerate(inputs):
        for c in range(count):
            for j in range(run_length - ones[c], run_length):
                bits[c * run_length + j] |= 1 << i
    swapping = []
    for a, b in steps:
        if bits[a] & ~bits[b]:
            swapping.append((a, b))
        bits[a], bits[b] = bits[a] & bits[b], bits[a] | bits[b]
    steps = swapping
    # Backwards: keep the exchanges whose results are used.
    needed = set(out_wires)
    kept = []
    for a, b in reversed(steps):
        want_a, want_b = a in needed, b in needed
        if not want_a and not want_b:
            continue
        kind = "both" if want_a and want_b else ("min" if want_a else "max")
        kept.append((a, b, kind))
        needed.add(a)
        needed.add(b)
    kept.reverse()
    return kept, out_wires


def run_network(steps, values):
    v = list(values)
    for a, b, kind in steps:
        lo, hi = min(v[a], v[b]), max(v[a], v[b])
        if kind != "max":
            v[a] = lo
        if kind != "min":
            v[b] = hi
    return v


def check_selection(steps, out, columns, rows):
    n = columns * rows
    rank = n // 2
    # Zero-one inputs with sorted columns: column c has ones[c] ones on top.
    for ones in itertools.product(range(rows + 1), repeat=columns):
        values = []
        for c in range(columns):
            values += [0] * (rows - ones[c]) + [1] * ones[c]
        want = 1 if sum(ones) >= n - rank else 0
        assert run_network(steps, values)[out] == want, (columns, rows, ones)
    rng = random.Random(57)
    for _ in range(20000):
        cols = [sorted(rng.randrange(256) for _ in range(rows)) for _ in range(columns)]
        values = [x for col in cols for x in col]
        assert run_network(steps, values)[out] == sorted(values)[rank]


def check_sort(steps, outs, rows):
    for bits in itertools.product((0, 1), repeat=rows):
        got = run_network(steps, bits)
        assert [got[w] for w in outs] == sorted(bits), bits
    rng = random.Random(23)
    for _ in range(20000):
        values = [rng.randrange(256) for _ in range(rows)]
        got = run_network(steps, values)
        assert [got[w] for w in outs] == sorted(values)


def wrap(items, indent):
    lines, line = [], indent
    for item in items:
        if len(line) + len(item) + 2 > 118:
            lines.append(line.rstrip())
            line = indent
        line += item + ", "
    lines.append(line.rstrip().rstrip(","))
    return "\n".join(lines)


def emit(specialisation, steps, outputs, out_type):
    kinds = {"both": "kBoth", "min": "kMin", "max": "kMax"}
    exchanges = ["{%d, %d, %s}" % (a, b, kinds[k]) for a, b, k in steps]
    print("template <>")
    print("struct %s {" % specialisation)
    print("  static constexpr Exchange kExchanges[] = {\n%s};" % wrap(exchanges, "      "))
    if out_type == "array":
        print("  static constexpr int kOut[] = {%s};" % ", ".join(str(w) for w in outputs))
    else:
        print("  static constexpr int kOut = %d;" % outputs[0])
    print("};")


def main():
    print("// Generated by make_network.py; do not edit.")
    print("// Exchanges {a, b, kind}: kBoth puts the smaller value on wire a and the larger")
    print("// on b, kMin only the smaller on a, kMax only the larger on b.")
    for rows in sorted({r for _, r in WINDOWS}):
        steps, outs = plan(1, rows, list(range(rows)))
        check_sort(steps, outs, rows)
        print("// Sorts a column of %d values: kOut[j] holds the j-th smallest." % rows)
        emit("SortNetwork<%d>" % rows, steps, outs, "array")
    for columns, rows in WINDOWS:
        n = columns * rows
        if (columns, rows) == (3, 3):
            # Fewer exchanges than the merges leave: the median of the
            # columns' smallest values' largest, the middle values' median
            # and the largest values' smallest.
            steps = [(0, 3, "max"), (3, 6, "max"), (2, 5, "min"), (2, 8, "min"),
                     (1, 4, "both"), (4, 7, "min"), (1, 4, "max"),
                     (6, 4, "both"), (4, 2, "min"), (6, 4, "max")]
            outs = [4]
        else:
            # The rank n / 2 among the real values lies at that sorted
            # position, the padding all above.
            steps, outs = plan(rows, columns, [n // 2])
        check_selection(steps, outs[0], columns, rows)
        print("// The median of %d sorted columns of %d values (rank %d of %d)." % (columns, rows, n // 2, n))
        emit("MedianNetwork<%d, %d>" % (columns, rows), steps, outs, "one")


if __name__ == "__main__":
    main()
