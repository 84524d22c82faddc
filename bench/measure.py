#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Measures the programs against the floor: whole-process time in interleaved pairs, peak RSS,
instructions outside the codec libraries (callgrind), and the record scan rate over junk."""
import argparse
import atexit
import math
import os
import resource
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

CODEC_OBJECTS = re.compile(r"libspeex(dsp)?\.so")


def run_once(cmd):
    """Runs cmd once with its output thrown away; returns its wall seconds."""
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_rss(cmd, work, runs):
    """Medians over runs of cmd's peak RSS in KiB and its page faults, as GNU time reports them.
    The kernel updates a process's RSS in batches, so single figures scatter by some 256 KiB;
    the count of page faults (pages first touched) is exact."""
    report = os.path.join(work, "rss")
    rss, faults = [], []
    for _ in range(runs):
        subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M %R"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(report) as f:
            kib, minor = f.read().split()[-2:]
        rss.append(int(kib))
        faults.append(int(minor))
    return int(statistics.median(rss)), int(statistics.median(faults))


def cpu_and_wall(cmd):
    """Runs cmd once; returns its wall seconds and the CPU seconds of it and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = run_once(cmd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def bulk(commands, runs, before_each=None):
    """Medians of wall and CPU seconds (of the whole process tree) of each named command, run in
    turn, runs times, the order rotated each round so that no command always runs first.
    before_each(name), when given, runs before each run (a fresh output folder)."""
    figures = {name: ([], []) for name in commands}
    names = list(commands)
    for name in names:  # one warm-up each
        if before_each:
            before_each(name)
        cpu_and_wall(commands[name])
    for round_ in range(runs):
        for name in names[round_ % len(names):] + names[:round_ % len(names)]:
            if before_each:
                before_each(name)
            wall, cpu = cpu_and_wall(commands[name])
            figures[name][0].append(wall)
            figures[name][1].append(cpu)
    return {name: (statistics.median(w), statistics.median(c)) for name, (w, c) in figures.items()}


def pairs(a, b, runs):
    """A B, B A, A B ... after one warm-up each: the order rotated each round. Returns the medians
    and the median pairwise ratio."""
    run_once(a)
    run_once(b)
    ta, tb, ratios = [], [], []
    for round_ in range(runs):
        if round_ % 2 == 0:
            wa = run_once(a)
            wb = run_once(b)
        else:
            wb = run_once(b)
            wa = run_once(a)
        ta.append(wa)
        tb.append(wb)
        ratios.append(wa / wb)
    return statistics.median(ta), statistics.median(tb), statistics.median(ratios), min(ratios), max(ratios)


def callgrind_share(cmd, out_file):
    """Runs cmd under callgrind; returns (total Ir, Ir inside the codec libraries)."""
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    names = {}  # compressed ids of object names

    def object_name(value):
        m = re.match(r"\((\d+)\)(?: (.*))?", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "")

    total = 0
    codec = 0
    fn_object = ""   # object of the function whose costs follow
    ob = ""
    call_object = None
    pending_call = False
    with open(out_file) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = object_name(line[3:])
            elif line.startswith("fn="):
                fn_object = ob
                call_object = None
            elif line.startswith("cob="):
                call_object = object_name(line[4:])
            elif line.startswith("calls="):
                pending_call = True
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
            elif pending_call and line and (line[0].isdigit() or line[0] in "+-*"):
                # The inclusive cost of a call: counted when it crosses into the codec.
                callee = call_object if call_object is not None else fn_object
                if CODEC_OBJECTS.search(callee) and not CODEC_OBJECTS.search(fn_object):
                    codec += int(line.split()[1])
                pending_call = False
                call_object = None
    return total, codec


def samples_of(path, skip=0):
    """16-bit little-endian mono samples of a raw file, or of a WAV after its 44-byte header."""
    with open(path, "rb") as f:
        data = f.read()[skip:]
    return struct.unpack(f"<{len(data) // 2}h", data[: len(data) // 2 * 2])


def snr_db(reference, decoded, max_lag=400):
    """SNR of decoded against reference in dB, at the lag (the codec's delay) that is best."""
    best = None
    n = min(len(reference), len(decoded) - max_lag)
    signal = sum(x * x for x in reference[:n])
    for lag in range(0, max_lag + 1, 1):
        noise = sum((reference[i] - decoded[i + lag]) ** 2 for i in range(0, n, 7))
        noise *= 7
        if best is None or noise < best[0]:
            best = (noise, lag)
    noise = sum((reference[i] - decoded[i + best[1]]) ** 2 for i in range(n))
    return 10 * math.log10(signal / noise)


def tam_quality(pack, unpack, work, wav44, raw8):
    """SNR against sox's 8000 Hz version of the --tam stream of 44.1 kHz speech, and of the
    plain stream of sox's version."""
    results = []
    for name, cmd in (("--tam", [pack, "--quiet", "--tam", wav44]),
                      ("plain", [pack, "--quiet", raw8])):
        spx = os.path.join(work, f"quality-{name.strip('-')}.spx")
        out = os.path.join(work, f"quality-{name.strip('-')}.raw")
        subprocess.run(cmd + [spx], check=True)
        subprocess.run([unpack, "--quiet", spx, out], check=True)
        results.append(snr_db(samples_of(raw8), samples_of(out)))
    return results


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--short", required=True, help="the 10-minute raw input, timed")
    p.add_argument("--long", help="the 60-minute raw input")
    p.add_argument("--junk", required=True, help="64 MiB without a byte 38")
    p.add_argument("--tam-short", help="the 10-minute input as a 44100 Hz stereo WAV")
    p.add_argument("--tam-long", help="the 60-minute input as a 44100 Hz stereo WAV")
    p.add_argument("--quality-44k", help="speech as a 44100 Hz mono WAV, for the --tam SNR")
    p.add_argument("--quality-8k", help="the same speech resampled to 8000 Hz by sox, raw")
    p.add_argument("--messages", type=int, default=2000, help="20-second messages for --info")
    args = p.parse_args()

    pack = os.path.join(args.build, "voxpack-hl")
    unpack = os.path.join(args.build, "voxunpack-hl")
    floor = os.path.join(args.build, "bench", "vox-floor")
    spx = os.path.join(args.work, "short.spx")
    subprocess.run([pack, "--quiet", args.short, spx], check=True)

    # Outputs are real files, in a folder in memory where there is one (/dev/null, which the
    # programs write directly, would leave the output path untimed).
    memory = tempfile.mkdtemp(dir="/dev/shm") if os.path.isdir("/dev/shm") else args.work
    atexit.register(shutil.rmtree, memory, True)

    def out(name):
        return os.path.join(memory, name)

    encode = [pack, "--quiet", args.short, out("encoded.spx")]
    decode = [unpack, "--quiet", spx, out("decoded.raw")]
    rows = []
    for name, program, base in (("encode", encode, [floor, "encode", args.short]),
                                ("decode", decode, [floor, "decode", spx])):
        mp, mf, ratio, lo, hi = pairs(program, base, args.runs)
        total, codec = callgrind_share(program, os.path.join(args.work, f"callgrind.{name}"))
        outside = 100.0 * (total - codec) / total
        rows.append((name, mp, mf, ratio, lo, hi, total, outside))
        print(f"{name}: program {mp:.3f} s, floor {mf:.3f} s, ratio {ratio:.3f} "
              f"(pairs {lo:.3f}-{hi:.3f}, {args.runs} pairs); instructions {total:,}, "
              f"outside the codec {outside:.3f} %")

    for name, path in (("short", args.short), ("long", args.long)):
        if path is None:
            continue
        minutes = os.path.getsize(path) / 16000 / 60
        long_spx = os.path.join(args.work, "rss.spx")
        enc_rss, enc_faults = peak_rss([pack, "--quiet", path, long_spx], args.work, args.runs)
        dec_rss, dec_faults = peak_rss([unpack, "--quiet", long_spx, out("long.raw")], args.work, args.runs)
        print(f"peak RSS, {minutes:.1f}-minute input (median of {args.runs}): voxpack-hl {enc_rss} KiB "
              f"({enc_faults} page faults), voxunpack-hl {dec_rss} KiB ({dec_faults} page faults)")

    if args.tam_short:
        tam = [pack, "--quiet", "--tam", args.tam_short, out("tam.spx")]
        mt, mp, ratio, lo, hi = pairs(tam, encode, args.runs)
        print(f"--tam from 44100 Hz stereo: {mt:.3f} s against the plain encode of the same audio "
              f"at 8000 Hz mono {mp:.3f} s, ratio {ratio:.3f} (pairs {lo:.3f}-{hi:.3f}, "
              f"{args.runs} pairs)")
        # The same audio as FLAC, read through libsndfile: against the WAV's --tam plus
        # libsndfile's own decode of the FLAC, run in turn.
        flac = os.path.join(args.work, "tam.flac")
        subprocess.run(["sox", args.tam_short, flac], check=True)
        from_flac = [pack, "--quiet", "--tam", flac, out("flac.spx")]
        sndfile_decode = [os.path.join(args.build, "bench", "vox-sndfile-decode"), flac]
        figures = {"flac": [], "wav": [], "decode": [], "ratio": []}
        for cmd in (from_flac, tam, sndfile_decode):
            run_once(cmd)
        for _ in range(args.runs):
            f, w, d = run_once(from_flac), run_once(tam), run_once(sndfile_decode)
            figures["flac"].append(f)
            figures["wav"].append(w)
            figures["decode"].append(d)
            figures["ratio"].append(f / (w + d))
        med = {k: statistics.median(v) for k, v in figures.items()}
        print(f"--tam from the same audio as FLAC: {med['flac']:.3f} s against --tam from the WAV "
              f"{med['wav']:.3f} s plus libsndfile's decode of the FLAC {med['decode']:.3f} s, ratio "
              f"{med['ratio']:.3f} ({min(figures['ratio']):.3f}-{max(figures['ratio']):.3f}, "
              f"{args.runs} runs)")
        level = [pack, "--quiet", "--tam", "--level", "-22", args.tam_short, out("level.spx")]
        ml, mt2, ratio, lo, hi = pairs(level, tam, args.runs)
        print(f"--tam --level -22: {ml:.3f} s against --tam {mt2:.3f} s, ratio {ratio:.3f} "
              f"(pairs {lo:.3f}-{hi:.3f}, {args.runs} pairs)")
        for name, path in (("short", args.tam_short), ("long", args.tam_long)):
            if path is None:
                continue
            minutes = (os.path.getsize(path) - 44) / (44100 * 4) / 60
            long_flac = os.path.join(args.work, "rss.flac")
            subprocess.run(["sox", path, long_flac], check=True)
            rss, faults = peak_rss([pack, "--quiet", "--tam", long_flac, out("flac.spx")], args.work,
                                   args.runs)
            print(f"peak RSS of --tam from FLAC, {minutes:.1f}-minute 44100 Hz stereo input "
                  f"(median of {args.runs}): {rss} KiB ({faults} page faults)")
            rss, faults = peak_rss([pack, "--quiet", "--tam", "--level", "-22", path, out("level.spx")],
                                   args.work, args.runs)
            print(f"peak RSS of --tam --level, {minutes:.1f}-minute 44100 Hz stereo input "
                  f"(median of {args.runs}): {rss} KiB ({faults} page faults)")
            rss, faults = peak_rss([pack, "--quiet", "--tam", path, out("tam.spx")], args.work, args.runs)
            print(f"peak RSS of --tam, {minutes:.1f}-minute 44100 Hz stereo input (median of "
                  f"{args.runs}): {rss} KiB ({faults} page faults)")
    if args.quality_44k:
        tam_snr, plain_snr = tam_quality(pack, unpack, args.work, args.quality_44k, args.quality_8k)
        print(f"SNR against sox's 8000 Hz speech: --tam from 44100 Hz {tam_snr:.2f} dB, plain "
              f"stream of sox's version {plain_snr:.2f} dB, difference {tam_snr - plain_snr:+.2f} dB")

    info = [unpack, "--info", spx]
    to_raw = [unpack, "--quiet", spx, os.path.join(args.work, "decoded.raw")]
    mi, md, ratio, lo, hi = pairs(info, to_raw, args.runs)
    print(f"--info over the {os.path.getsize(args.short) / 960000:.1f}-minute stream: {mi:.3f} s "
          f"against decoding it to a raw file {md:.3f} s, ratio {ratio:.3f} (pairs {lo:.3f}-{hi:.3f}, "
          f"{args.runs} pairs)")
    info_ir, _ = callgrind_share(info, os.path.join(args.work, "callgrind.info"))
    decode_ir, _ = callgrind_share(to_raw, os.path.join(args.work, "callgrind.decode"))
    print(f"instructions of --info {info_ir:,} against decoding to raw {decode_ir:,} (its writes "
          f"are the kernel's, not counted here), ratio "
          f"{info_ir / decode_ir:.3f}")
    # Against a decode that writes nothing (standard output to /dev/null): the summary alone.
    to_nothing = ["sh", "-c", 'exec "$0" --quiet "$1" - >/dev/null', unpack, spx]
    mi, mn, ratio, lo, hi = pairs(info, to_nothing, args.runs)
    print(f"--info against a decode that writes nothing: {mi:.3f} s against {mn:.3f} s, ratio "
          f"{ratio:.3f} (pairs {lo:.3f}-{hi:.3f}, {args.runs} pairs)")
    folder = os.path.join(args.work, "messages")
    os.makedirs(folder, exist_ok=True)
    with open(spx, "rb") as f:
        stream = f.read()
    piece = 39 * 1000  # 20 s of default records
    pieces = max(1, len(stream) // piece)
    message_seconds = min(piece, len(stream)) / 39 / 50
    names = []
    damage = random.Random(7)
    for i in range(args.messages):
        # The machine's own layout: mailboxes, each with its rec.0.NNN.
        box = os.path.join(folder, f"mb{i % 8}")
        os.makedirs(box, exist_ok=True)
        name = os.path.join(box, f"rec.0.{i // 8:03d}")
        message = bytearray(stream[(i % pieces) * piece:(i % pieces + 1) * piece])
        if i % 25 == 7:  # every 25th damaged: records of random bytes, which the codec refuses
            for r in range(0, len(message) // 39, 40):
                message[39 * r + 1:39 * r + 39] = bytes(damage.randrange(256) for _ in range(38))
        with open(name, "wb") as f:
            f.write(message)
        names.append(name)
    # Like with like: both decode every message in one process.
    one = ["sh", "-c", 'exec "$0" --info "$@" >/dev/null', unpack] + names
    info_dir = os.path.join(args.work, "info-wavs")
    os.makedirs(info_dir, exist_ok=True)
    batch = [unpack, "--quiet", "--force", "--parents", "--output-dir", info_dir] + names
    mo, me, ratio, lo, hi = pairs(one, batch, min(args.runs, 3))
    print(f"--info over {args.messages} messages of {message_seconds:.0f} s in one run: {mo:.3f} s against "
          f"decoding them to WAV files in one run {me:.3f} s, ratio {ratio:.3f} "
          f"(pairs {lo:.3f}-{hi:.3f})")

    # The archive in bulk: the README's recipe (16 messages to a process), the recipe it replaced
    # (a shell and a process per message), and the floor decoding every message in one process.
    cores = os.cpu_count()
    out_dir = os.path.join(args.work, "wavs")
    os.makedirs(out_dir, exist_ok=True)
    floor_dir = os.path.join(args.work, "floor-wavs")
    os.makedirs(floor_dir, exist_ok=True)
    listing = os.path.join(args.work, "messages.list")
    with open(listing, "wb") as f:
        f.write(b"".join(n.encode() + b"\0" for n in names))
    # --force: every run converts every message again into the folder of the run before;
    # --parents keeps the mailboxes' messages of one name apart.
    new = 'xargs -0 -n 16 -P "$1" "$0" --quiet --force --parents --output-dir "$2" < "$3"'
    old = ('xargs -0 -P "$1" -I{} sh -c \'"$0" --quiet "$1" "${1%.spx}.wav"\' "$0" {} < "$3"')
    commands = {
        "recipe": ["sh", "-c", new, unpack, str(cores), out_dir, listing],
        "recipe -P 1": ["sh", "-c", new, unpack, "1", out_dir, listing],
        "old recipe": ["sh", "-c", old, unpack, str(cores), out_dir, listing],
        "old recipe -P 1": ["sh", "-c", old, unpack, "1", out_dir, listing],
        # The floor writes the same WAV files the recipe writes.
        "floor": [floor, "decode-to", floor_dir] + names,
        # The floor as the recipe runs: what running on every core costs the machine itself.
        "floor, 16 to a process on all cores": ["sh", "-c", 'xargs -0 -n 16 -P "$1" "$0" decode-to "$3" < "$2"', floor, str(cores), listing, floor_dir],
    }
    if shutil.which("parallel"):
        # GNU parallel as the recipe over several hosts runs it, with this host alone.
        commands["parallel -S :"] = ["sh", "-c", 'parallel -0 -n 16 -S : "$0" --quiet --force --parents --output-dir "$1" < "$2"', unpack, out_dir, listing]
    # The README's recipe as written: --parents --skip-existing into a fresh tree of mailboxes
    # each run (so that every message is converted), and the same with a record of each.
    # The messages as find lists them from their folder (the old recipe leaves WAV files there).
    relative = os.path.join(args.work, "messages.relative")
    with open(relative, "wb") as f:
        f.write(b"".join(b"./" + os.path.relpath(n, folder).encode() + b"\0" for n in names))
    readme = ('cd "$3" && xargs -0 -n 16 -P "$1" "$0" --quiet --parents --skip-existing '
              '--output-dir "$2" < "$4"')
    tree = os.path.join(args.work, "tree-wavs")
    commands["README recipe"] = ["sh", "-c", readme, unpack, str(cores), tree, folder, relative]
    commands["README recipe --json"] = [
        "sh", "-c", readme.replace("--quiet", "--quiet --json") + " >/dev/null", unpack,
        str(cores), tree, folder, relative]

    def fresh_tree(name):
        if name.startswith("README"):
            shutil.rmtree(tree, ignore_errors=True)
            os.makedirs(tree)

    figures = bulk(commands, min(args.runs, 3), fresh_tree)
    floor_cpu = figures["floor"][1]
    for name in [n for n in ("recipe", "recipe -P 1", "old recipe", "old recipe -P 1", "floor",
                             "floor, 16 to a process on all cores", "parallel -S :",
                             "README recipe", "README recipe --json") if n in figures]:
        wall, cpu = figures[name]
        print(f"{args.messages} messages of {message_seconds:.0f} s, {name}: {wall:.2f} s, {args.messages / wall:.0f} "
              f"messages/s, CPU {cpu:.2f} s ({cpu / floor_cpu:.2f} times the floor's)")
    # What the recipe says about the damaged messages, all its processes writing at once: every
    # line names its message, and none is torn.
    said = subprocess.run(["sh", "-c", new, unpack, str(cores), out_dir, listing],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False).stderr
    lines = said.decode(errors="replace").splitlines()
    known = set(names)
    unnamed = [l for l in lines if l.split(": ", 1)[0] not in known]
    print(f"the recipe's standard error: {len(lines)} lines, {len(lines) - len(unnamed)} naming "
          f"their message, {len(unnamed)} not" + (f" (first: {unnamed[0]!r})" if unnamed else ""))
    if unnamed or not lines:
        sys.exit("the recipe's standard error has lines that name no message")
    print(f"the records of --json cost {figures['README recipe --json'][1] / figures['README recipe'][1]:.3f} "
          f"times the README recipe's CPU")
    print(f"speed-up of the recipe on {cores} cores over -P 1: "
          f"{figures['recipe -P 1'][0] / figures['recipe'][0]:.1f} times")
    # Instructions, which the machine's noise does not move: 64 messages in one process.
    some = names[:64]
    batch_ir, _ = callgrind_share([unpack, "--quiet", "--force", "--parents", "--output-dir", out_dir] + some,
                                  os.path.join(args.work, "callgrind.batch"))
    floor_ir, _ = callgrind_share([floor, "decode"] + some, os.path.join(args.work, "callgrind.floor"))
    print(f"instructions for {len(some)} messages in one process: voxunpack-hl --output-dir "
          f"{batch_ir:,}, floor {floor_ir:,}, ratio {batch_ir / floor_ir:.3f}")
    one = os.path.join(args.work, "one-record.spx")
    with open(one, "wb") as f:
        f.write(stream[:39])
    mo, mt, ratio, lo, hi = pairs([unpack, "--quiet", one, out("one.raw")], ["/bin/true"], args.runs * 4)
    print(f"fixed cost of a process: decode of a one-record stream {mo * 1000:.2f} ms, /bin/true "
          f"{mt * 1000:.2f} ms")

    size = os.path.getsize(args.junk)
    times = [run_once([unpack, "--quiet", args.junk, out("junk.raw")]) for _ in range(args.runs)]
    print(f"record scan over {size >> 20} MiB of junk: {size / statistics.median(times) / 1e6:.0f} MB/s "
          f"(median of {args.runs})")


if __name__ == "__main__":
    main()
