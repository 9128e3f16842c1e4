"""Long captures made quickly, for the tools' memory checks and ./tools/bench-lap-memory: the
frames of a recorded drive (tests/data/traces) over and over, on a clock that runs on at 60 Hz,
with the capture's first line, as the plug-in writes a long session."""
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TRACES = os.path.join(ROOT, "tests", "data", "traces")


def write_capture(path, host="a", rows=None, size=None, trace=None, clock=None):
    """Writes a capture of `rows` frames (or of at least `size` bytes) to `path`; `clock(i)`
    gives frame i's reading (default 120 s on, 60 Hz). Returns the number of frames."""
    trace = trace or os.path.join(TRACES, host + "_circle.csv")
    with open(trace) as f:
        header, *lines = f.read().splitlines()
    rests = [line.split(",", 1)[1] for line in lines if line]
    clock = clock or (lambda i: 120.0 + i / 60.0)
    written = 0
    frames = 0
    with open(path, "w", buffering=1 << 20) as out:
        out.write("# KRV.CameraMod capture: host=%s\n%s\n" % (host, header))
        while (rows is not None and frames < rows) or (size is not None and written < size):
            block = []
            for rest in rests:
                if rows is not None and frames >= rows:
                    break
                block.append("%.9g,%s\n" % (clock(frames), rest))
                frames += 1
            text = "".join(block)
            out.write(text)
            written += len(text)
    return frames
