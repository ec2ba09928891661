// The page's side of the browser host's imports (declared in browser_page.h). Each one hands over
// to the page object that page/tidewater-worker.js puts on Module before the program starts.
mergeInto(LibraryManager.library, {
  intro_page_clock_us: function () {
    return Module.introPage.clockUs() | 0;
  },
  intro_page_next_key: function () {
    return Module.introPage.nextKey();
  },
  intro_page_stop_requested: function () {
    return Module.introPage.stopRequested ? 1 : 0;
  },
  intro_page_audio_taken: function () {
    var page = Module.introPage;
    return page.audioLost ? -2 : page.audioTaken;
  },
  intro_page_audio_report_us: function () {
    return Module.introPage.audioReportUs | 0;
  },
  intro_page_audio_latency: function () {
    return Module.introPage.audioLatency | 0;
  },
  intro_page_audio_report_period: function () {
    return Module.introPage.audioReportPeriod;
  },
  intro_page_audio_write: function (samples, frames, first) {
    var at = samples >> 1;
    Module.introPage.audioWrite(HEAP16.subarray(at, at + frames * 2), first);
  },
  intro_page_audio_control: function (kind, from) {
    Module.introPage.audioControl(kind, from);
  },
  intro_page_may_present: function () {
    return Module.introPage.mayPresent() ? 1 : 0;
  },
  intro_page_present: function (rgba, width, height, first, end, refresh) {
    Module.introPage.present(rgba, width, height, first, end, refresh);
  },
  intro_page_stats: function (shown, dropped, busyMs) {
    Module.introPage.stats(shown, dropped, busyMs);
  },
  intro_page_status: function (atMs, order, row, scene, flags, name) {
    Module.introPage.status(atMs, order, row, scene, flags, UTF8ToString(name));
  },
  intro_page_timeline_size: function () {
    var timeline = Module.introPage.timeline;
    return timeline ? timeline.length - 1 : -1;
  },
  intro_page_timeline_hi: function (i) {
    return Module.introPage.timeline[i].hi;
  },
  intro_page_timeline_lo: function (i) {
    return Module.introPage.timeline[i].lo;
  },
  intro_page_timeline_scene: function (i) {
    return Module.introPage.timeline[i].scene;
  },
  intro_page_scene: function (hi, lo, scene, name) {
    Module.introPage.scene(hi, lo, scene, UTF8ToString(name));
  },
  intro_page_caption: function (from, to, row, left, right, text) {
    Module.introPage.caption(from, to, row, left, right, UTF8ToString(text));
  },
  intro_page_finished: function (status, message) {
    Module.introPage.finished(status, UTF8ToString(message));
  },
  intro_page_note: function (text) {
    Module.introPage.note(UTF8ToString(text));
  },
});
