"""The demo's clips, one recipe each.

Every recipe returns a float signal at dsp.RATE in about [-1, 1]; the caller
writes it as 16-bit mono. Each recipe's docstring says how it is made, in the
words a sound designer would use; `make_sounds.py --list` prints them.
"""

import math

import numpy as np

from dsp import (
    RATE, Rand, adsr, breakpoints, convolve, exp_decay, fade_edges, fft_band, glottal, modes, n_of,
    noise, normalise, one_pole, place, reverb, saw, silence, sine, soft_clip, svf, times,
)


def _formants(src, bands):
    """A vowel: the source through parallel band-passes (freq, q, gain),
    freq a number or a per-sample curve."""
    out = np.zeros(len(src))
    for f, q, g in bands:
        out += g * svf(src, f, q, "band")
    return out


def _slow_noise(n, seed, rate_hz):
    """A smooth random wobble in about [-1, 1], changing at about rate_hz."""
    x = one_pole(noise(n, seed), rate_hz)
    return normalise(x - float(np.mean(x)), 1.0)


def _click(seed, length=0.004, lo=1500.0):
    n = n_of(length)
    return fft_band(noise(n, seed) * exp_decay(n, length / 4), lo=lo)


# --- weapons and combat --------------------------------------------------------


def shot():
    """Gunshot: a crack of high-passed noise (6 ms decay), a pressure thump (sine
    swept down 170 to 45 Hz, 60 ms decay), a mid-band blast of noise (35 ms),
    soft-clipped together and followed by a short room tail (convolution with
    0.5 s of decaying noise)."""
    n = n_of(0.7)
    t = times(n)
    crack = fft_band(noise(n, "shot-crack"), lo=1200.0) * exp_decay(n, 0.006, attack=0.0003)
    thump_f = 45.0 + 125.0 * np.exp(-t / 0.03)
    thump = sine(thump_f, n) * exp_decay(n, 0.06, attack=0.0008)
    blast = fft_band(noise(n, "shot-blast"), lo=150.0, hi=3500.0) * exp_decay(n, 0.035, attack=0.0005)
    dry = soft_clip(1.3 * crack + 1.1 * thump + 0.9 * blast, 2.5)
    wet = reverb(dry, 0.5, 0.11, "shot-room", mix=0.35, lo=150.0, hi=4000.0)[:n]
    return normalise(fade_edges(wet, 0.0, 0.05), 0.97)


def zombieHit():
    """A zombie's strike: an arm swishing through the air (noise through a
    band-pass that sweeps 600 to 2800 Hz in 120 ms), the blow (a thump swept
    90 to 50 Hz with a 20 ms slap of mid-band noise) and a short snarl under
    it (a rough voice at 150 Hz through open-mouth formants)."""
    n = n_of(0.5)
    sweep = breakpoints(n, [(0.0, 600.0), (0.12, 2800.0), (0.2, 2000.0)])
    swish = svf(noise(n, "hit-swish"), sweep, 1.2, "band") * breakpoints(n, [(0, 0), (0.08, 0.6), (0.12, 1.0), (0.14, 0)])
    blow = np.zeros(n)
    m = n - n_of(0.12)
    tb = times(m)
    thump = sine(50.0 + 40.0 * np.exp(-tb / 0.02), m) * exp_decay(m, 0.06, attack=0.001)
    slap = fft_band(noise(m, "hit-slap"), lo=700.0, hi=3500.0) * exp_decay(m, 0.02, attack=0.0005)
    place(blow, thump + 0.8 * slap, 0.12)
    f0 = 150.0 * (1.0 + 0.04 * _slow_noise(n, "hit-jitter", 30.0))
    rough = 1.0 + 0.6 * np.sin(2 * math.pi * np.cumsum(f0 / 2.0) / RATE)
    snarl = _formants(glottal(f0, n, 1.4) * rough, [(700, 6, 1.0), (1200, 8, 0.7), (2500, 10, 0.3)])
    snarl *= breakpoints(n, [(0, 0), (0.05, 0.7), (0.25, 0.5), (0.4, 0)])
    mix = 0.5 * swish + 1.2 * blow + 0.35 * normalise(snarl, 1.0)
    return normalise(fade_edges(soft_clip(mix, 1.5)), 0.9)


def crateBreak():
    """Wood breaking: one big crack (a noise burst exciting six wooden modes,
    220 Hz to 3.3 kHz), two dozen splinters after it with thinning density and
    random pitch, then planks landing (four low knocks with a clatter), in a
    small room."""
    n = n_of(1.3)
    r = Rand("crate")
    out = np.zeros(n)
    wood = [(220, 1.0, 0.06), (470, 0.8, 0.05), (830, 0.6, 0.04), (1300, 0.5, 0.03), (2100, 0.4, 0.02), (3300, 0.3, 0.012)]
    big = modes(n_of(0.4), wood)
    burst = noise(n_of(0.4), "crate-burst") * exp_decay(n_of(0.4), 0.012)
    place(out, big + 1.5 * burst, 0.0)
    at = 0.01
    for i in range(24):
        at += r.uniform(0.004, 0.02) * (1.0 + i / 8.0)
        k = r.uniform(0.8, 1.7)
        part = [(f * k, a, tau * 0.5) for f, a, tau in wood[2:]]
        m = n_of(0.15)
        piece = modes(m, part) + 0.5 * noise(m, "splinter%d" % i) * exp_decay(m, 0.004)
        place(out, piece, at, gain=0.5 * r.uniform(0.4, 1.0) * (1.0 - i / 30.0))
    for i, when in enumerate((0.38, 0.52, 0.66, 0.85)):
        k = r.uniform(0.8, 1.2)
        m = n_of(0.3)
        knock = modes(m, [(130 * k, 1.0, 0.05), (260 * k, 0.6, 0.04), (610 * k, 0.4, 0.025), (1500 * k, 0.2, 0.015)])
        knock += 0.4 * fft_band(noise(m, "plank%d" % i), lo=800.0) * exp_decay(m, 0.01)
        place(out, knock, when, gain=0.6 - 0.1 * i)
    wet = reverb(out, 0.4, 0.08, "crate-room", mix=0.25)[:n]
    return normalise(fade_edges(soft_clip(wet, 1.3), 0.0, 0.1), 0.92)


# --- voices --------------------------------------------------------------------


def zombieGroan():
    """A zombie's groan, made to loop: a voice source (pulse harmonics at
    80 to 110 Hz with a slow random wobble) given a growl by a subharmonic
    (amplitude modulation at half the pitch) and breath noise, through three
    formant band-passes of a slack "uh" that opens towards "oh"; 2 s of groan,
    a wet inhale, silence at both ends so the loop has no seam."""
    length = 3.4
    n = n_of(length)
    wobble = _slow_noise(n, "groan-wobble", 6.0)
    f0 = breakpoints(n, [(0.0, 92.0), (0.4, 110.0), (1.2, 100.0), (2.1, 78.0), (length, 78.0)]) * (1.0 + 0.05 * wobble)
    sub = 1.0 + 0.7 * np.sin(2 * math.pi * np.cumsum(f0 / 2.0) / RATE)
    flutter = 1.0 + 0.35 * _slow_noise(n, "groan-flutter", 25.0)
    src = glottal(f0, n, 1.3) * sub * flutter + 0.12 * noise(n, "groan-breath")
    f1 = breakpoints(n, [(0, 420), (0.8, 560), (1.8, 480), (length, 450)])
    f2 = breakpoints(n, [(0, 820), (0.8, 950), (1.8, 800), (length, 800)])
    voice = _formants(src, [(f1, 5, 1.0), (f2, 7, 0.55), (2400, 9, 0.25)])
    voice *= breakpoints(n, [(0, 0), (0.25, 0.8), (0.6, 1.0), (1.6, 0.9), (2.15, 0.0), (length, 0.0)])
    inhale = svf(noise(n, "groan-inhale"), breakpoints(n, [(0, 900), (2.4, 900), (3.1, 1600), (length, 1600)]), 2.0, "band")
    inhale *= breakpoints(n, [(0, 0), (2.45, 0), (2.8, 0.12), (3.15, 0.0), (length, 0.0)])
    mix = svf(normalise(voice, 1.0), 3200.0, 0.7, "low") + inhale
    return normalise(soft_clip(mix, 1.4), 0.85)


def zombieDie():
    """A zombie dying: a groan whose pitch falls from 135 to 55 Hz over
    1.2 s while its formants close ("ah" to "oo"), gurgled by fast random
    amplitude modulation and a few wet bubbles (short rising sine chirps),
    then the body's thud on the ground and a last exhale."""
    n = n_of(1.7)
    f0 = breakpoints(n, [(0.0, 135.0), (0.3, 125.0), (1.2, 55.0), (1.7, 50.0)]) * (1.0 + 0.04 * _slow_noise(n, "die-wob", 8.0))
    sub = 1.0 + 0.8 * np.sin(2 * math.pi * np.cumsum(f0 / 2.0) / RATE)
    gurgle = np.clip(1.0 + 0.9 * _slow_noise(n, "die-gurgle", 14.0), 0.1, 2.0)
    src = glottal(f0, n, 1.2) * sub * gurgle + 0.2 * noise(n, "die-breath")
    f1 = breakpoints(n, [(0, 650), (1.2, 330), (1.7, 300)])
    f2 = breakpoints(n, [(0, 1080), (1.2, 700), (1.7, 650)])
    voice = _formants(src, [(f1, 5, 1.0), (f2, 7, 0.5), (2300, 9, 0.2)])
    voice *= breakpoints(n, [(0, 0), (0.05, 1.0), (0.5, 0.9), (1.15, 0.35), (1.3, 0.0), (1.7, 0.0)])
    voice = normalise(voice, 1.0)
    r = Rand("die-bubbles")
    bubbles = np.zeros(n)
    for i in range(6):
        m = n_of(0.04)
        f = r.uniform(300.0, 650.0) * (1.0 + 2.5 * times(m))
        place(bubbles, sine(f, m) * exp_decay(m, 0.012, attack=0.002), r.uniform(0.35, 1.1), gain=0.25)
    m = n_of(0.4)
    thud = modes(m, [(60, 1.0, 0.09), (110, 0.6, 0.07), (240, 0.3, 0.04)]) + 0.3 * fft_band(noise(m, "die-thud"), hi=900.0) * exp_decay(m, 0.02)
    body = place(np.zeros(n), thud, 1.22)
    exhale = fft_band(noise(n, "die-exhale"), lo=400.0, hi=2500.0) * breakpoints(n, [(0, 0), (1.3, 0), (1.38, 0.08), (1.7, 0)])
    mix = voice + bubbles + 0.9 * body + exhale
    return normalise(fade_edges(soft_clip(mix, 1.3)), 0.88)


def scream():
    """A scream: a bright voice (slowly falling harmonics) that leaps from
    550 to 950 Hz and sags to 700 Hz, with a 6.5 Hz vibrato and random
    jitter, through "ah" formants whose second formant rises towards "ee", a
    rasp of 2 to 6 kHz noise riding on its loudness, and a hall tail."""
    n = n_of(1.8)
    vib = 1.0 + 0.03 * np.sin(2 * math.pi * 6.5 * times(n)) + 0.02 * _slow_noise(n, "scream-jit", 20.0)
    f0 = breakpoints(n, [(0.0, 550.0), (0.15, 900.0), (0.9, 950.0), (1.5, 700.0), (1.8, 650.0)]) * vib
    src = glottal(f0, n, 2.2, harmonics=24)
    f2 = breakpoints(n, [(0, 1300), (0.9, 1900), (1.8, 1600)])
    voice = _formants(src, [(900, 4, 1.0), (f2, 5, 0.8), (2900, 6, 0.5), (3800, 7, 0.25)])
    env = adsr(n, 0.06, 0.2, 0.85, 0.55)
    voice = normalise(voice * env, 1.0)
    rasp = fft_band(noise(n, "scream-rasp"), lo=2000.0, hi=6000.0) * env
    mix = soft_clip(voice + 0.3 * rasp, 1.6)
    wet = reverb(mix, 0.9, 0.25, "scream-hall", mix=0.3)[:n]
    return normalise(fade_edges(wet, 0.002, 0.1), 0.9)


def scare():
    """The jumpscare sting: a sudden dissonant cluster (band-limited saws on
    A, B flat, B and E flat in two octaves, slightly detuned) whose low-pass
    closes from 7 kHz to 1.2 kHz, a screeching string gliss (2 to 2.7 kHz with
    a fast vibrato), a sub boom swept 70 to 32 Hz and a burst of noise, all
    hitting at once with a 5 ms attack, soft-clipped, in a big hall."""
    n = n_of(2.0)
    t = times(n)
    cluster = np.zeros(n)
    for i, f in enumerate((220.0, 233.08, 246.94, 311.13, 440.0, 466.16, 622.25)):
        det = 1.0 + 0.004 * (i % 3 - 1)
        cluster += saw(f * det, n, harmonics=30) * (0.8 if f < 400 else 0.5)
    cutoff = 1200.0 + 5800.0 * np.exp(-t / 0.25)
    cluster = svf(cluster, cutoff, 0.9, "low")
    gl = breakpoints(n, [(0, 2000.0), (1.2, 2700.0), (2.0, 2600.0)]) * (1.0 + 0.015 * np.sin(2 * math.pi * 9.0 * t))
    screech = svf(saw(gl, n, harmonics=4), 2500.0, 2.0, "band") * adsr(n, 0.02, 0.3, 0.7, 0.8)
    boom = sine(32.0 + 38.0 * np.exp(-t / 0.15), n) * exp_decay(n, 0.5, attack=0.004)
    burst = fft_band(noise(n, "scare-burst"), lo=300.0) * exp_decay(n, 0.08, attack=0.002)
    env = exp_decay(n, 0.7, attack=0.005)
    mix = normalise(cluster, 1.0) * env + 0.5 * normalise(screech, 1.0) + 0.9 * boom + 0.6 * burst
    wet = reverb(soft_clip(mix, 2.0), 1.2, 0.35, "scare-hall", mix=0.35)[:n]
    return normalise(fade_edges(wet, 0.001, 0.2), 0.97)


# --- doors, keys and objects ---------------------------------------------------


def creak():
    """A door creaking: stick-slip friction as a train of sharp little slips
    whose rate glides 20 -> 340 -> 170 -> 260 -> 150 Hz with 8 % jitter (slow
    ratchets turning into a squeal whose pitch wanders), each slip exciting a
    wooden door's broad resonances (420 Hz to 2.9 kHz), swelling and fading
    over 1.3 s, with the rumble below 40 Hz taken out."""
    length = 1.3
    n = n_of(length)
    rate = breakpoints(n, [(0.0, 20.0), (0.15, 60.0), (0.45, 340.0), (0.75, 170.0), (1.0, 260.0), (length, 150.0)])
    rl = rate.tolist()
    r = Rand("creak")
    pulses = np.zeros(n)
    i = 0
    while i < n:
        pulses[i] = r.uniform(0.6, 1.0)
        i += max(1, int(RATE / rl[i] * r.uniform(0.92, 1.08)))
    body = modes(n_of(0.03), [(420, 1.0, 0.004), (780, 0.9, 0.0035), (1250, 0.8, 0.003), (1900, 0.5, 0.0025), (2900, 0.3, 0.002)])
    wet = convolve(pulses, body)[:n]
    wet = wet - one_pole(wet, 40.0)
    wet = svf(wet, 5000.0, 0.7, "low")
    env = breakpoints(n, [(0, 0), (0.08, 0.7), (0.45, 1.0), (0.8, 0.75), (1.05, 0.9), (length, 0.0)])
    return normalise(fade_edges(wet * env), 0.8)


def rattle():
    """A locked door's handle rattled: three jiggles 0.22 s apart, each four
    to six metallic clicks within 70 ms (damped modes at 1.8 to 6.2 kHz with
    random tuning) and a low knock of the door against its frame (120 and
    240 Hz)."""
    n = n_of(0.85)
    r = Rand("rattle")
    out = np.zeros(n)
    for b in range(3):
        start = 0.02 + 0.22 * b
        m = n_of(0.25)
        knock = modes(m, [(120, 1.0, 0.04), (240, 0.6, 0.03), (520, 0.3, 0.02)])
        place(out, knock, start, gain=0.7)
        for c in range(4 + b % 3):
            k = r.uniform(0.9, 1.12)
            m = n_of(0.06)
            click = modes(m, [(1800 * k, 0.6, 0.012), (3100 * k, 1.0, 0.01), (4700 * k, 0.7, 0.008), (6200 * k, 0.4, 0.006)])
            place(out, click, start + r.uniform(0.0, 0.07), gain=r.uniform(0.3, 0.6))
    wet = reverb(out, 0.3, 0.05, "rattle-room", mix=0.2)[:n]
    return normalise(fade_edges(wet, 0.0, 0.05), 0.8)


def keyTurn():
    """A key in a lock: the key sliding in (grainy 3 to 7 kHz scrape), three
    tumbler ticks (small metallic modes at 3.5 and 5.2 kHz), then the bolt
    thrown with a solid clunk (modes at 180, 420 and 900 Hz with a bright
    click on top)."""
    n = n_of(0.75)
    out = np.zeros(n)
    m = n_of(0.22)
    grain = np.clip(1.0 + _slow_noise(m, "key-grain", 120.0), 0.0, 2.0)
    scrape = fft_band(noise(m, "key-scrape"), lo=3000.0, hi=7000.0) * grain * breakpoints(m, [(0, 0), (0.03, 0.5), (0.18, 0.35), (0.22, 0)])
    place(out, scrape, 0.02, gain=0.5)
    for i, when in enumerate((0.3, 0.345, 0.385)):
        m = n_of(0.05)
        tick = modes(m, [(3500 + 300 * i, 1.0, 0.006), (5200 + 200 * i, 0.6, 0.004)])
        place(out, tick, when, gain=0.45)
    m = n_of(0.3)
    clunk = modes(m, [(180, 1.0, 0.06), (420, 0.7, 0.04), (900, 0.5, 0.025), (2300, 0.3, 0.01)])
    click = np.zeros(m)
    place(click, _click("key-bolt", 0.003, 1500.0), 0.0)
    place(out, clunk + 0.6 * click, 0.46, gain=1.0)
    wet = reverb(out, 0.25, 0.04, "key-room", mix=0.15)[:n]
    return normalise(fade_edges(wet, 0.0, 0.05), 0.85)


def briefcase():
    """A briefcase taken: two latch snaps 0.14 s apart (a sharp noise click
    on metal modes at 2.1, 3.4 and 5.2 kHz), then the case lifted, a dull
    leather thump (90 and 160 Hz with low noise)."""
    n = n_of(0.6)
    out = np.zeros(n)
    for i, when in enumerate((0.03, 0.17)):
        m = n_of(0.08)
        snap = modes(m, [(2100, 0.8, 0.012), (3400, 1.0, 0.01), (5200, 0.6, 0.006)])
        click = np.zeros(m)
        place(click, _click("latch%d" % i, 0.002, 2000.0), 0.0)
        place(out, snap + 0.8 * click, when, gain=0.8)
    m = n_of(0.25)
    thump = modes(m, [(90, 1.0, 0.05), (160, 0.6, 0.04)]) + 0.4 * fft_band(noise(m, "case-thump"), hi=700.0) * exp_decay(m, 0.03)
    place(out, thump, 0.33, gain=0.9)
    return normalise(fade_edges(out, 0.0, 0.05), 0.85)


def pickup():
    """A pickup chime: three quick notes rising E5, G sharp 5, B5 (60 ms
    apart), each a sine with a touch of second and third harmonic and a bell
    decay, the last one ringing longest."""
    n = n_of(0.45)
    out = np.zeros(n)
    for i, (f, when) in enumerate(((659.26, 0.0), (830.61, 0.06), (987.77, 0.12))):
        m = n_of(0.33 if i == 2 else 0.15)
        tone = sine(f, m) + 0.3 * sine(2 * f, m) + 0.1 * sine(3 * f, m)
        place(out, tone * exp_decay(m, 0.12 if i == 2 else 0.06, attack=0.003), when, gain=0.8 + 0.1 * i)
    return normalise(fade_edges(out, 0.0, 0.03), 0.7)


def fuse():
    """A fuse pushed home: a plastic click (1.2 and 2.5 kHz modes), then an
    electric arc: a 100 Hz buzz (band-limited saw, band-passed 300 Hz to
    4 kHz) with crackle (sparse high-passed sparks) that flares and fades
    within 0.4 s."""
    n = n_of(0.5)
    out = np.zeros(n)
    m = n_of(0.06)
    place(out, modes(m, [(1200, 1.0, 0.01), (2500, 0.6, 0.007)]) + 0.5 * np.pad(_click("fuse-click"), (0, m - n_of(0.004))), 0.0)
    buzz = fft_band(saw(100.0, n), lo=300.0, hi=4000.0)
    r = Rand("fuse-sparks")
    sparks = np.zeros(n)
    at = 0.05
    while at < 0.42:
        sparks[n_of(at)] = r.uniform(-1.0, 1.0)
        at += r.uniform(0.002, 0.02)
    sparks = fft_band(convolve(sparks, exp_decay(n_of(0.003), 0.0006))[:n], lo=2500.0)
    env = breakpoints(n, [(0, 0), (0.05, 0), (0.09, 1.0), (0.2, 0.6), (0.42, 0.0), (0.5, 0.0)])
    arc = (0.6 * normalise(buzz, 1.0) + normalise(sparks, 1.0)) * env
    return normalise(fade_edges(out + 0.8 * arc, 0.0, 0.03), 0.8)


def power():
    """Power coming back: a heavy breaker clunk (modes at 70, 140 and 310 Hz
    with a click), then the mains hum spinning up from 30 to 100 Hz (a
    band-limited saw and its octave, low-passed at 1.5 kHz, swelling), with a
    faint whine rising 900 to 1800 Hz over it, fading out at the end."""
    length = 2.0
    n = n_of(length)
    out = np.zeros(n)
    m = n_of(0.4)
    clunk = modes(m, [(70, 1.0, 0.08), (140, 0.7, 0.06), (310, 0.5, 0.04), (1500, 0.2, 0.01)])
    place(out, clunk, 0.0)
    place(out, _click("power-click", 0.003, 1000.0), 0.0, gain=0.6)
    f = breakpoints(n, [(0.0, 30.0), (0.1, 30.0), (1.0, 100.0), (length, 100.0)])
    hum = saw(f, n, harmonics=20) + 0.5 * saw(2 * f, n, harmonics=10)
    hum = svf(hum, 1500.0, 0.7, "low") * breakpoints(n, [(0, 0), (0.1, 0.0), (0.6, 0.5), (1.1, 0.8), (1.55, 0.8), (length, 0.0)])
    whine = sine(breakpoints(n, [(0, 900.0), (1.2, 1800.0), (length, 1800.0)]), n) * breakpoints(n, [(0, 0), (0.3, 0), (1.2, 0.08), (1.6, 0.05), (length, 0)])
    mix = out + 0.6 * normalise(hum, 1.0) + whine
    return normalise(fade_edges(mix, 0.0, 0.05), 0.85)


# --- menus ---------------------------------------------------------------------


def hover():
    """A button's hover tick: 45 ms of a 1.6 kHz sine falling a little in
    pitch with a 10 ms decay, quiet."""
    n = n_of(0.045)
    t = times(n)
    tone = sine(1600.0 - 2000.0 * t, n) * exp_decay(n, 0.01, attack=0.001)
    return normalise(fade_edges(tone, 0.0, 0.005), 0.3)


def click():
    """A button's click: a 4 ms noise tick on two small modes (2 and
    3.3 kHz) over a short 400 Hz knock, 80 ms."""
    n = n_of(0.08)
    out = modes(n, [(2000, 0.8, 0.008), (3300, 0.6, 0.006), (400, 1.0, 0.012)])
    place(out, _click("click"), 0.0, gain=0.8)
    return normalise(fade_edges(out, 0.0, 0.01), 0.55)


# --- music ---------------------------------------------------------------------

# One minute at 64 beats a minute: sixteen bars of four beats.
MUSIC_SECONDS = 60.0
_BEAT = 60.0 / 64.0


def _loop_freq(f):
    """f rounded to a whole number of cycles in the loop, so that a held
    drone joins itself at the loop point."""
    return round(f * MUSIC_SECONDS) / MUSIC_SECONDS


def _note(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def _pad_note(f, seconds, seed):
    """A soft string-like pad: three slightly detuned band-limited saws,
    low-passed, slow attack and release."""
    m = n_of(seconds)
    x = np.zeros(m)
    for d in (-0.004, 0.0, 0.005):
        x += saw(f * (1.0 + d), m, harmonics=12)
    x = fft_band(x, hi=1400.0, slope=2)
    return x * adsr(m, 1.8, 0.5, 0.8, 2.5)


def _bell(f, seconds):
    """An FM bell: a sine carrier frequency-modulated at 3.5 times its pitch,
    the modulation index falling from 3 to 0."""
    m = n_of(seconds)
    t = times(m)
    index = 3.0 * np.exp(-t / 0.4)
    y = np.sin(2 * math.pi * f * t + index * np.sin(2 * math.pi * 3.5 * f * t))
    return y * exp_decay(m, 0.9, attack=0.004)


def music():
    """Music under the menus and levels, a 60 s loop in D minor at 64 beats
    a minute (16 bars): a drone on D2 and A2 (saws low-passed at 500 Hz,
    breathing every 20 s); a string pad changing chord every four bars
    (D minor, B flat, G minor, A); a sparse FM-bell melody on the scale; a
    heartbeat (two low sine thumps) in the second half; wind (band-passed
    noise swelling every 15 s); everything in a 2.5 s hall. Drone pitches are
    whole cycles of the loop, the noise repeats with it, and notes that ring
    past the end and the hall's tail wrap round to the start, so the loop has
    no seam."""
    n = n_of(MUSIC_SECONDS)
    t = times(n)
    out = np.zeros(n)

    # Drone: D2 and A2, breathing in and out every 20 seconds.
    drone = np.zeros(n)
    for f, g in ((_note(38), 1.0), (_note(45), 0.6), (_note(38) * 1.003, 0.5)):
        drone += g * saw(_loop_freq(f), n, harmonics=20)
    drone = fft_band(drone, hi=500.0, circular=True, slope=2)
    drone *= 0.75 + 0.25 * np.sin(2 * math.pi * t / 20.0)
    out += 0.35 * normalise(drone, 1.0)

    # Pad: one chord every four bars.
    bar = 4 * _BEAT
    chords = ((50, 53, 57), (46, 50, 53), (43, 46, 50), (45, 49, 52))
    pad = np.zeros(n)
    for i, chord in enumerate(chords):
        for midi in chord:
            place(pad, _pad_note(_note(midi + 12), 4 * bar + 1.0, "pad"), i * 4 * bar, wrap=True)
    out += 0.22 * normalise(pad, 1.0)

    # Bells: a fixed sparse melody on the D minor scale, two octaves up.
    scale = (62, 64, 65, 67, 69, 70, 72, 74)
    r = Rand("music-bells")
    bells = np.zeros(n)
    beat = 0
    while beat < 64:
        if r.next() < 0.45:
            midi = scale[int(r.next() * len(scale))] + 12
            place(bells, _bell(_note(midi), 3.0), beat * _BEAT, gain=r.uniform(0.5, 1.0), wrap=True)
        beat += 2 if r.next() < 0.7 else 3
    out += 0.12 * normalise(bells, 1.0)

    # Heartbeat in bars 9 to 16: lub (60 Hz) and a softer dub (50 Hz).
    heart = np.zeros(n)
    for b in range(8, 16):
        for off, f, g in ((0.0, 60.0, 1.0), (0.28, 50.0, 0.6)):
            m = n_of(0.4)
            thump = sine(f, m) * exp_decay(m, 0.09, attack=0.006)
            place(heart, thump, b * bar + off, gain=g * min(1.0, (b - 7) / 3.0))
    out += 0.3 * heart

    # Wind: noise that repeats with the loop, band-passed, swelling every 15 s.
    wind = fft_band(noise(n, "music-wind", period=n), lo=250.0, hi=900.0, circular=True, slope=2)
    wind *= 0.5 + 0.5 * np.sin(2 * math.pi * t / 15.0 + 1.0) ** 2
    out += 0.1 * normalise(wind, 1.0)

    # Hall: circular convolution with 2.5 s of decaying noise, so the tail of
    # the last bar rings into the first.
    m = n_of(2.5)
    ir = fft_band(noise(m, "music-hall") * exp_decay(m, 0.6), lo=150.0, hi=4000.0)
    ir /= math.sqrt(float(np.sum(ir * ir)))
    wet = np.fft.irfft(np.fft.rfft(out) * np.fft.rfft(ir, n), n)
    mix = out + 0.35 * wet
    return normalise(mix, 0.5)


# name -> recipe; the files are written in this order.
CLIPS = {
    "shot": shot,
    "zombieHit": zombieHit,
    "zombieGroan": zombieGroan,
    "zombieDie": zombieDie,
    "scream": scream,
    "scare": scare,
    "creak": creak,
    "rattle": rattle,
    "keyTurn": keyTurn,
    "crateBreak": crateBreak,
    "briefcase": briefcase,
    "pickup": pickup,
    "fuse": fuse,
    "power": power,
    "hover": hover,
    "click": click,
    "music": music,
}
