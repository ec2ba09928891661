// The intro's sound on the audio thread. The machine's worker sends the sound card's stream
// straight here (through a port of its own, so the page's thread is not on the way), in batches,
// each with the index of its first stereo frame. The worklet plays the stream by its own clock:
// render quantum after render quantum it outputs stream frames position .. position + 127 and
// moves on, whether or not they have arrived (a frame that comes too late is dropped, one that
// has not come is silence), so its position is a true sample clock. Every `reportPeriod` frames it
// tells the worker that position, the loudest sample it has output so far and how many frames had
// not come in time; the machine follows the position. The worker may also tell it to stand (the
// viewer's pause: it outputs silence and keeps what is queued), to go on from a frame, or to drop
// what is queued and go on from a frame (a seek); each report carries the number of the last such
// order, so that the worker counts none from before it. The page hears from it at each start: the
// audio context's frame at which stream frame 0 would have been played.
class IntroSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.reportPeriod = options.processorOptions.reportPeriod;
    this.batches = [];
    this.position = 0;
    this.sinceReport = 0;
    this.peak = 0;
    this.missing = 0;  // frames output as silence because the stream had not come in time
    this.streaming = false;
    this.playing = true;
    this.announce = true;  // the page is told where the stream starts
    this.epoch = 0;
    this.stream = null;  // the worker's port
    this.port.onmessage = (event) => {
      this.stream = event.data.stream;
      this.stream.onmessage = (message) => {
        const data = message.data;
        if (data.control === undefined) {
          this.batches.push(data);
          return;
        }
        this.epoch = data.epoch;
        this.sinceReport = 0;
        if (data.control === 1) {
          this.playing = false;
          return;
        }
        if (data.control === 0) this.batches = [];
        this.position = data.from;
        this.playing = true;
        this.announce = true;
      };
    };
  }

  process(inputs, outputs) {
    if (this.stream === null) return true;
    const output = outputs[0];
    const left = output[0];
    const right = output.length > 1 ? output[1] : output[0];
    if (!this.playing) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    if (this.announce) {
      this.announce = false;
      this.port.postMessage({ streamStart: currentFrame - this.position });
    }
    const count = left.length;
    const start = this.position;
    const end = start + count;
    while (this.batches.length > 0) {
      const first = this.batches[0];
      if (first.first + first.samples.length / 2 > start) break;
      this.batches.shift();
    }
    left.fill(0);
    right.fill(0);
    let filled = 0;
    for (const batch of this.batches) {
      const batchEnd = batch.first + batch.samples.length / 2;
      if (batch.first >= end) break;
      const from = Math.max(start, batch.first);
      const to = Math.min(end, batchEnd);
      filled += Math.max(0, to - from);
      for (let frame = from; frame < to; ++frame) {
        const at = (frame - batch.first) * 2;
        const l = batch.samples[at];
        const r = batch.samples[at + 1];
        left[frame - start] = l / 32768;
        right[frame - start] = r / 32768;
        this.peak = Math.max(this.peak, Math.abs(l), Math.abs(r));
      }
    }
    if (filled > 0) this.streaming = true;
    if (this.streaming) this.missing += count - filled;
    this.position = end;
    this.sinceReport += count;
    if (this.sinceReport >= this.reportPeriod) {
      this.sinceReport = 0;
      this.stream.postMessage({ taken: end, peak: this.peak, missing: this.missing, epoch: this.epoch });
    }
    return true;
  }
}

registerProcessor("intro-sound", IntroSound);
