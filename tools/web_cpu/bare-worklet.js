// A quiet 440 Hz tone (bare.html).
class BareTone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.phase = 0;
  }
  process(inputs, outputs) {
    for (let i = 0; i < outputs[0][0].length; ++i) {
      const v = 0.1 * Math.sin(this.phase);
      this.phase += (2 * Math.PI * 440) / sampleRate;
      for (const channel of outputs[0]) channel[i] = v;
    }
    return true;
  }
}
registerProcessor("bare-tone", BareTone);
