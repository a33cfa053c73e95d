"""Forecasting: predictAll over every window and the vector statistics, against numpy."""

import numpy as np

from .common import Row, check_equal

# numpy sums pairwise and its BLAS reorders and fuses: its results differ from an in-order sum in
# the last bits, so they are checked within this relative tolerance; the bit-for-bit check is
# against numpy arithmetic done in our order.
TOLERANCE = 1e-9


def in_order_forecasts(x, f):
    """Every window's sum from 0.0, newest value first, one rounded product at a time."""
    k = f.size
    m = x.size + 1 - k
    sums = np.zeros(m)
    product = np.empty(m)
    for i in range(k):
        np.multiply(x[k - 1 - i:k - 1 - i + m], f[i], out=product)
        sums += product
    return sums


def in_order_sum(values):
    return np.add.accumulate(values)[-1]


def in_order_covariance(x, y):
    n = float(x.size)
    c = in_order_sum(x * y) - (in_order_sum(x) * in_order_sum(y)) / n
    a = n - 1.0
    return c * np.sqrt(1.0 / (a * a))


def in_order_correlation(x, y):
    n = float(x.size)
    c = in_order_sum(x * y) - (in_order_sum(x) * in_order_sum(y)) / n
    sxx = in_order_sum(x * x) - (in_order_sum(x) * in_order_sum(x)) / n
    syy = in_order_sum(y * y) - (in_order_sum(y) * in_order_sum(y)) / n
    return c / np.sqrt(sxx * syy)


def predict_all_rows(ctx, size):
    rows = []
    rng = ctx.rng()
    x = rng.random(size) * 100.0
    for k in (3, 16, 96):
        f = rng.random(k) / k
        m = size + 1 - k
        seconds, outputs = ctx.run_mirl("forecasting.predict_all", {"x": x, "f": f})
        exact = in_order_forecasts(x, f)
        check_equal(outputs["y"], exact, f"predictAll k={k}")
        check_equal(outputs["y"], np.convolve(x, f, "valid"), f"predictAll k={k} (convolve)",
                    rtol=TOLERANCE)
        peers = {
            "np.convolve(x, f, 'valid')": ctx.time_peer(lambda: np.convolve(x, f, "valid")) / m,
            "numpy, one pass per coeff.": ctx.time_peer(lambda: in_order_forecasts(x, f)) / m,
        }
        rows.append(Row(f"predictAll, k = {k} (per forecast)", size, seconds / m, peers,
                        note="equal to numpy in our order bit for bit; to np.convolve within 1e-9"
                        if k == 3 else ""))
        # Above glibc's 32 MB mmap ceiling a plain new buffer is mapped afresh in 4 KiB pages
        # (numpy and the vector form ask for huge pages), so this row is shown below it only.
        if size * 8 < 32 << 20:
            into, into_outputs = ctx.run_mirl("forecasting.predict_all_into_new_buffer",
                                              {"x": x, "f": f})
            check_equal(into_outputs["y"], exact, f"predictAll into a buffer k={k}")
            rows.append(Row(f"  into a new unzeroed buffer, k = {k}", size, into / m,
                            {"np.convolve(x, f, 'valid')": peers["np.convolve(x, f, 'valid')"]},
                            note="the output-span form; the peer's time is the row above's"
                            if k == 3 else ""))
    return rows


def statistic_rows(ctx, size):
    rng = ctx.rng()
    x = rng.random(size)
    y = 0.5 * x + rng.random(size)
    add_limit = ("inorder_add", ctx.limit("inorder_add", size))
    cases = [
        ("sum", "forecasting.sum", {"x": x}, in_order_sum(x), "np.sum(x)", lambda: np.sum(x)),
        ("mean", "forecasting.mean", {"x": x}, in_order_sum(x) / float(size), "np.mean(x)",
         lambda: np.mean(x)),
        ("covariance", "forecasting.covariance", {"x": x, "y": y}, in_order_covariance(x, y),
         "np.cov(x, y)[0, 1]", lambda: np.cov(x, y)[0, 1]),
        ("correlation", "forecasting.correlation", {"x": x, "y": y}, in_order_correlation(x, y),
         "np.corrcoef(x, y)[0, 1]", lambda: np.corrcoef(x, y)[0, 1]),
    ]
    rows = []
    for work, task, inputs, exact, peer, run_peer in cases:
        seconds, outputs = ctx.run_mirl(task, inputs)
        check_equal(outputs["value"], [exact], work)
        check_equal(outputs["value"], [run_peer()], f"{work} ({peer})", rtol=TOLERANCE)
        rows.append(Row(work, size, seconds / size, {peer: ctx.time_peer(run_peer) / size},
                        limit=add_limit))
    rows[0].note = "equal to numpy's in-order np.add.accumulate bit for bit; to the peers within 1e-9"
    return rows


def rows(ctx):
    result = []
    for size in ctx.sizes:
        result += predict_all_rows(ctx, size)
        result += statistic_rows(ctx, size)
    return result
