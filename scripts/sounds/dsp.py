"""Small synthesis toolkit for the demo's sounds.

Everything here is deterministic: noise comes from a counter-based hash, not
from a random generator whose stream could change between library versions,
and no step depends on the time, the machine's state or dictionary order.
Signals are float64 numpy arrays at RATE samples per second, mono.
"""

import math
import wave

import numpy as np

RATE = 22050

_MASK = (1 << 64) - 1


def _splitmix(x):
    """splitmix64 of a uint64 array (wrapping arithmetic)."""
    with np.errstate(over="ignore"):
        z = x + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


def _seed64(seed):
    h = 1469598103934665603
    for ch in str(seed).encode():
        h = ((h ^ ch) * 1099511628211) & _MASK
    return h


def noise(n, seed, period=None):
    """White noise in [-1, 1): n samples. With `period` the noise repeats
    every `period` samples (for loops)."""
    idx = np.arange(n, dtype=np.uint64)
    if period:
        idx = idx % np.uint64(period)
    with np.errstate(over="ignore"):
        z = _splitmix(idx + np.uint64(_seed64(seed)))
    return (z >> np.uint64(11)).astype(np.float64) * (2.0 / float(1 << 53)) - 1.0


class Rand:
    """Scalar random numbers from the same hash, for event times and sizes."""

    def __init__(self, seed):
        self.state = _seed64(seed)

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        z ^= z >> 31
        return (z >> 11) / float(1 << 53)

    def uniform(self, a, b):
        return a + (b - a) * self.next()


def n_of(seconds):
    return int(round(seconds * RATE))


def times(n):
    return np.arange(n, dtype=np.float64) / RATE


def silence(seconds):
    return np.zeros(n_of(seconds))


# --- envelopes -----------------------------------------------------------------


def exp_decay(n, tau, attack=0.0):
    """exp(-t/tau), with a linear rise over `attack` seconds."""
    t = times(n)
    env = np.exp(-t / tau)
    if attack > 0.0:
        env *= np.minimum(1.0, t / attack)
    return env


def adsr(n, attack, decay, sustain, release):
    """Attack, decay to `sustain`, hold, and a release that ends at sample n."""
    t = times(n)
    total = n / RATE
    env = np.full(n, sustain)
    a = t < attack
    env[a] = t[a] / attack if attack > 0 else 1.0
    d = (t >= attack) & (t < attack + decay)
    env[d] = 1.0 - (1.0 - sustain) * (t[d] - attack) / decay
    r_start = total - release
    r = t >= r_start
    env[r] *= np.clip((total - t[r]) / release, 0.0, 1.0)
    return env


def breakpoints(n, points):
    """A piecewise-linear curve through (seconds, value) points."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return np.interp(times(n), xs, ys)


def fade_edges(x, fade_in=0.002, fade_out=0.01):
    """Short linear ramps at both ends, so a clip starts and ends at zero."""
    y = x.copy()
    a = min(len(y), n_of(fade_in))
    b = min(len(y), n_of(fade_out))
    if a > 0:
        y[:a] *= np.linspace(0.0, 1.0, a, endpoint=False)
    if b > 0:
        y[len(y) - b:] *= np.linspace(1.0, 0.0, b)
    return y


# --- oscillators ---------------------------------------------------------------


def phase_of(freq, n):
    """Running phase in cycles of a frequency (scalar or per-sample array)."""
    f = np.broadcast_to(np.asarray(freq, dtype=np.float64), (n,))
    return np.cumsum(f) / RATE


def sine(freq, n, phase0=0.0):
    return np.sin(2.0 * math.pi * (phase_of(freq, n) + phase0))


def saw(freq, n, harmonics=None):
    """Band-limited sawtooth by additive synthesis (harmonics below Nyquist)."""
    f = np.broadcast_to(np.asarray(freq, dtype=np.float64), (n,))
    ph = phase_of(f, n)
    top = float(np.max(f))
    k_max = harmonics or max(1, int((RATE / 2) / max(top, 1.0)))
    y = np.zeros(n)
    for k in range(1, k_max + 1):
        alias = k * f < RATE / 2
        y += alias * np.sin(2.0 * math.pi * k * ph) / k
    return y * (2.0 / math.pi)


def glottal(freq, n, brightness=1.0, harmonics=40):
    """A voice-like pulse train: harmonics falling off at 12 dB/octave, made
    brighter with `brightness` > 1 (falling off more slowly)."""
    f = np.broadcast_to(np.asarray(freq, dtype=np.float64), (n,))
    ph = phase_of(f, n)
    y = np.zeros(n)
    slope = 2.0 / max(brightness, 0.1)
    for k in range(1, harmonics + 1):
        alias = k * f < RATE / 2 - 500
        y += alias * np.sin(2.0 * math.pi * k * ph) / (k ** slope)
    return y


# --- filters -------------------------------------------------------------------


def _per_sample(v, n):
    return np.broadcast_to(np.asarray(v, dtype=np.float64), (n,))


def svf(x, cutoff, q=0.707, mode="low"):
    """A state-variable filter (trapezoidal) whose cutoff and q may change
    every sample. mode: "low", "band" (unit peak gain), "high"."""
    n = len(x)
    fc = np.clip(_per_sample(cutoff, n), 10.0, RATE * 0.45)
    qq = np.maximum(_per_sample(q, n), 0.05)
    g = np.tan(math.pi * fc / RATE)
    k = 1.0 / qq
    a1 = 1.0 / (1.0 + g * (g + k))
    a2 = g * a1
    a3 = g * a2
    out = np.empty(n)
    ic1 = ic2 = 0.0
    xs = x.tolist()
    a1l, a2l, a3l, kl = a1.tolist(), a2.tolist(), a3.tolist(), k.tolist()
    band = mode == "band"
    high = mode == "high"
    for i in range(n):
        v0 = xs[i]
        v3 = v0 - ic2
        v1 = a1l[i] * ic1 + a2l[i] * v3
        v2 = ic2 + a2l[i] * ic1 + a3l[i] * v3
        ic1 = 2.0 * v1 - ic1
        ic2 = 2.0 * v2 - ic2
        if band:
            out[i] = v1 * kl[i]
        elif high:
            out[i] = v0 - kl[i] * v1 - v2
        else:
            out[i] = v2
    return out


def one_pole(x, cutoff):
    """A gentle 6 dB/octave low-pass."""
    a = math.exp(-2.0 * math.pi * cutoff / RATE)
    out = np.empty(len(x))
    y = 0.0
    for i, v in enumerate(x.tolist()):
        y = (1.0 - a) * v + a * y
        out[i] = y
    return out


def fft_band(x, lo=None, hi=None, circular=False, slope=4):
    """Zero-phase band limiting in the frequency domain: a smooth gain that
    is 1 between lo and hi and falls off outside them. With `circular` the
    signal is treated as one period of a loop (no padding), so the result
    loops without a seam."""
    n = len(x)
    m = n if circular else int(2 ** math.ceil(math.log2(n + RATE // 4)))
    spectrum = np.fft.rfft(x, m)
    f = np.fft.rfftfreq(m, 1.0 / RATE)
    gain = np.ones_like(f)
    if lo:
        gain *= 1.0 / (1.0 + (lo / np.maximum(f, 1e-3)) ** (2 * slope))
    if hi:
        gain *= 1.0 / (1.0 + (f / hi) ** (2 * slope))
    return np.fft.irfft(spectrum * gain, m)[:n]


def convolve(x, h):
    """Linear convolution through the FFT; the result has len(x) + len(h) - 1."""
    m = len(x) + len(h) - 1
    size = int(2 ** math.ceil(math.log2(m)))
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:m]


def modes(n, partials, tau_scale=1.0):
    """The ring of a struck object: damped sines (freq, amp, tau seconds)."""
    t = times(n)
    y = np.zeros(n)
    for f, a, tau in partials:
        if f < RATE / 2:
            y += a * np.exp(-t / (tau * tau_scale)) * np.sin(2.0 * math.pi * f * t)
    return y


def place(buf, x, at_seconds, gain=1.0, wrap=False):
    """Adds x into buf starting at a time; with `wrap` what runs past the end
    comes round to the start (one period of a loop)."""
    start = n_of(at_seconds)
    n = len(buf)
    if wrap:
        idx = (start + np.arange(len(x))) % n
        np.add.at(buf, idx, gain * x)
        return buf
    if start >= n:
        return buf
    end = min(n, start + len(x))
    buf[start:end] += gain * x[: end - start]
    return buf


def reverb(x, seconds, decay, seed, mix=0.3, lo=200.0, hi=5000.0):
    """A room's tail: the dry sound plus its convolution with band-limited
    decaying noise."""
    n = n_of(seconds)
    ir = noise(n, seed) * exp_decay(n, decay)
    ir = fft_band(ir, lo, hi)
    ir /= math.sqrt(float(np.sum(ir * ir))) + 1e-12
    wet = convolve(x, ir)
    out = np.zeros(len(wet))
    out[: len(x)] += x
    return out + mix * wet


def soft_clip(x, drive=1.0):
    return np.tanh(drive * x) / math.tanh(drive)


# --- level and files -----------------------------------------------------------


def normalise(x, peak):
    m = float(np.max(np.abs(x)))
    return x * (peak / m) if m > 0 else x


def to_pcm16(x):
    y = np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2")
    return y.tobytes()


def write_wav(path, x):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(to_pcm16(x))
