// The intro's sound on the audio thread. The machine's worker sends the sound card's stream
// straight here (through a port of its own, so the page's thread is not on the way), in batches,
// each with the index of its first stereo frame. The worklet plays the stream by its own clock:
// render quantum after render quantum it outputs stream frames position .. position + 127 and
// moves on, whether or not they have arrived (a frame that comes too late is dropped, one that
// has not come is silence), so its position is a true sample clock. Every `reportPeriod` frames it
// tells the worker that position; the machine follows it.
//
// Messages from the worker, each {type, ...}:
//   samples {first, samples}   a batch of the stream (interleaved int16 stereo)
//   hold {epoch}               the viewer's pause: silence, keeping what is queued
//   resume {from, epoch}       play on from stream frame `from`
//   restart {from, epoch}      drop what is queued and play on from `from` (a seek)
// To the worker: position {taken, epoch, peak, missing}, where epoch is that of the last order
// taken, so that the worker counts no report from before it (peak and missing only with the
// page's test instruments). To the page, at each (re)start: streamStart {frame}, the audio
// context's frame at which stream frame 0 would have been played.
class TidewaterSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.reportPeriod = options.processorOptions.reportPeriod;
    this.instruments = options.processorOptions.instruments === true;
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
      if (event.data.type !== "stream") return;
      this.stream = event.data.port;
      this.stream.onmessage = (message) => this.take(message.data);
    };
  }

  take(order) {
    switch (order.type) {
      case "samples":
        this.batches.push(order);
        return;
      case "hold":
        this.epoch = order.epoch;
        this.sinceReport = 0;
        this.playing = false;
        return;
      case "restart":
        this.batches = [];
      // falls through: a restart is a resume that drops what is queued
      case "resume":
        this.epoch = order.epoch;
        this.sinceReport = 0;
        this.position = order.from;
        this.playing = true;
        this.announce = true;
        return;
    }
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
      this.port.postMessage({ type: "streamStart", frame: currentFrame - this.position });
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
        left[frame - start] = batch.samples[at] / 32768;
        right[frame - start] = batch.samples[at + 1] / 32768;
      }
      if (this.instruments) {
        for (let at = (from - batch.first) * 2; at < (to - batch.first) * 2; ++at) this.peak = Math.max(this.peak, Math.abs(batch.samples[at]));
      }
    }
    if (filled > 0) this.streaming = true;
    if (this.streaming) this.missing += count - filled;
    this.position = end;
    this.sinceReport += count;
    if (this.sinceReport >= this.reportPeriod) {
      this.sinceReport = 0;
      const report = { type: "position", taken: end, epoch: this.epoch };
      if (this.instruments) Object.assign(report, { peak: this.peak, missing: this.missing });
      this.stream.postMessage(report);
    }
    return true;
  }
}

registerProcessor("tidewater-sound", TidewaterSound);
