import { describe, expect, it } from "vitest";

import {
  applyProgressEvent,
  canDeleteModel,
  compareModels,
  installFailureText,
  jobsFromStatus,
  mergePolledJobs,
  modelSizeMb,
  modelsStageProgress,
  parseSizeLabelMb,
  ratingDots,
  readModelsPayload,
  stageMessage,
  type JobView,
  type ModelEntry,
} from "./models_model";

function model(id: string, change: Partial<ModelEntry> = {}): ModelEntry {
  return {
    id,
    displayName: id,
    notes: null,
    installed: false,
    installSource: "missing",
    sizeBytes: null,
    sizeLabel: "",
    speedRating: 3,
    accuracyRating: 3,
    providerId: "whisper",
    ...change,
  };
}

const order = (models: ModelEntry[], active = "") =>
  [...models].sort((a, b) => compareModels(a, b, active)).map((m) => m.id);

describe("compareModels", () => {
  it("puts the active model first, then by rank", () => {
    const models = [model("tiny"), model("base.en"), model("large-v3-turbo"), model("other"), model("small.en")];
    expect(order(models)).toEqual(["large-v3-turbo", "small.en", "base.en", "tiny", "other"]);
    expect(order(models, "tiny")).toEqual(["tiny", "large-v3-turbo", "small.en", "base.en", "other"]);
  });

  it("then installed, accuracy and speed, higher first", () => {
    expect(order([model("a"), model("b", { installed: true })])).toEqual(["b", "a"]);
    expect(order([model("a", { accuracyRating: 2 }), model("b", { accuracyRating: 4 })])).toEqual(["b", "a"]);
    expect(order([model("a", { speedRating: 1 }), model("b", { speedRating: 5 })])).toEqual(["b", "a"]);
    expect(order([model("a", { speedRating: "fast" }), model("b", { speedRating: 1 })])).toEqual(["b", "a"]);
  });

  it("then larger first when the sizes differ by 1 MB or more, else by name", () => {
    const big = model("big", { sizeLabel: "~1.5 GB", displayName: "Zulu" });
    const small = model("small", { sizeBytes: 465 * 1048576, displayName: "Alpha" });
    expect(order([small, big])).toEqual(["big", "small"]);
    const near = model("near", { sizeLabel: "1535.5 MB", displayName: "Alpha" });
    expect(order([big, near])).toEqual(["near", "big"]);
  });

  it.each([
    ["~1.5 GB", 1536],
    ["1.5 GB", 1536],
    ["~465 MB", 465],
    ["2048 KB", 2],
    ["  ~ 3 gb", 3072],
    ["", 0],
    ["large", 0],
  ])("reads %j as %d MB", (label, mb) => expect(parseSizeLabelMb(label)).toBe(mb));

  it("prefers sizeBytes over the label", () => {
    expect(modelSizeMb({ sizeBytes: 2 * 1048576, sizeLabel: "~1.5 GB" })).toBe(2);
    expect(modelSizeMb({ sizeBytes: null, sizeLabel: "~1.5 GB" })).toBe(1536);
    expect(modelSizeMb({ sizeBytes: Number.NaN, sizeLabel: "10 MB" })).toBe(10);
  });
});

describe("modelsStageProgress", () => {
  it.each([
    ["binary", 0, 0],
    ["binary", 100, 18],
    ["model", 0, 18],
    ["model", 50, 59],
    ["model", 100, 100],
    ["runtime_download", 100, 28],
    ["runtime_extract", 50, 34],
    ["venv", 100, 55],
    ["pip", 50, 65],
    ["model_download", 100, 95],
    ["prewarm", 100, 100],
    ["model_prepare", 40, 40],
    [null, 70, 70],
  ])("%s at %d%% is %d%% overall", (stage, percent, overall) =>
    expect(modelsStageProgress(stage, percent)).toBeCloseTo(overall, 6),
  );
});

describe("stageMessage", () => {
  it.each([
    ["qwen", "pip", 41.6, null, "Qwen: installing packages… 42%"],
    ["qwen", "runtime_download", 10, null, "Qwen: downloading managed Python… 10%"],
    ["qwen", "model", 5, null, "Qwen: downloading model… 5%"],
    ["parakeet", "binary", 50, "ignored", "Parakeet: downloading runtime… 50%"],
    ["whisper", "model", 99.5, null, "Whisper: downloading model… 100%"],
    ["whisper", "verify", 30, "Checking file", "Checking file"],
    ["whisper", "verify", 30, null, "Whisper: verify 30%"],
    ["whisper", null, 0, "", "Whisper: install 0%"],
  ] as const)("%s %s %d", (provider, stage, p, message, text) =>
    expect(stageMessage(provider, stage, p, message)).toBe(text),
  );
});

describe("install jobs", () => {
  it("reads the jobs of an install table, lower-casing stages, else the table's own install", () => {
    const jobs = jobsFromStatus("parakeet", {
      busy: true,
      modelId: "x",
      jobs: [
        { modelId: " a ", stage: "MODEL", progress: 0.5, message: null },
        { modelId: "  ", stage: "model", progress: 1, message: null },
      ],
    });
    expect([...jobs.keys()]).toEqual(["a"]);
    expect(jobs.get("a")).toEqual({ stage: "model", progress: 59, message: "Parakeet: downloading model… 50%" });
    const own = jobsFromStatus("whisper", { busy: true, modelId: "tiny", stage: "", progress: 2, message: "Starting", jobs: [] });
    expect(own.get("tiny")).toEqual({ stage: null, progress: 100, message: "Starting" });
    expect(jobsFromStatus("whisper", { busy: false, modelId: "tiny", jobs: [] }).size).toBe(0);
  });

  it("keeps what a progress event showed when a poll answer is older, and takes the poll otherwise", () => {
    const shown = new Map<string, JobView>([
      ["base.en", { stage: "model", progress: 62, message: "after the event" }],
      ["tiny", { stage: "model", progress: 10, message: "old" }],
    ]);
    const polled = new Map<string, JobView>([
      ["base.en", { stage: "model", progress: 59, message: "poll" }],
      ["tiny", { stage: "model", progress: 40, message: "poll" }],
      ["small.en", { stage: "model", progress: 5, message: "new" }],
    ]);
    const merged = mergePolledJobs(shown, polled);
    expect(merged.get("base.en")?.progress).toBe(62);
    expect(merged.get("tiny")?.message).toBe("poll");
    expect([...merged.keys()]).toEqual(["base.en", "tiny", "small.en"]);
  });

  it("applies a progress event to its model, the first job, or a new job", () => {
    const first: JobView = { stage: "binary", progress: 10, message: "m" };
    const jobs = new Map([["p1", first]]);
    const named = applyProgressEvent("parakeet", jobs, { modelId: "p2", stage: "model", progress: 0.5 });
    expect(named.modelId).toBe("p2");
    expect(named.jobs.get("p2")?.progress).toBe(59);
    const unnamed = applyProgressEvent("parakeet", jobs, { stage: "binary", progress: 1 });
    expect(unnamed.modelId).toBe("p1");
    expect(unnamed.jobs.get("p1")?.progress).toBe(18);
    expect(applyProgressEvent("whisper", new Map(), { progress: 0.2, stage: "model" }).modelId).toBe("installing");
  });

  it("never lowers progress and ignores rises under 0.1", () => {
    const jobs = new Map([["m", { stage: "model", progress: 59, message: "" }]]);
    expect(applyProgressEvent("whisper", jobs, { modelId: "m", stage: "model", progress: 0.3 }).jobs.get("m")?.progress).toBe(59);
    expect(applyProgressEvent("whisper", jobs, { modelId: "m", stage: "model", progress: 0.5001 }).jobs.get("m")?.progress).toBe(59);
    const risen = applyProgressEvent("whisper", jobs, { modelId: "m", stage: "model", progress: 0.52 }).jobs.get("m");
    expect(risen?.progress).toBeCloseTo(60.64, 6);
    expect(risen?.message).toBe("Whisper: downloading model… 52%");
  });
});

describe("cards", () => {
  it("offers delete for downloaded models, never for the active Qwen model", () => {
    expect(canDeleteModel(model("a", { installed: true, installSource: "downloaded" }), "a")).toBe(true);
    expect(canDeleteModel(model("a", { installed: true, installSource: "bundled" }), "")).toBe(false);
    const qwen = model("q", { providerId: "qwen", installed: true, installSource: "downloaded", canDelete: true });
    expect(canDeleteModel(qwen, "q")).toBe(false);
    expect(canDeleteModel(qwen, "a")).toBe(true);
  });

  it.each([
    [3.6, 4],
    [9, 5],
    [-1, 0],
    ["4", 0],
    [Number.NaN, 0],
  ])("rates %j as %d dots", (rating, dots) => expect(ratingDots(rating)).toBe(dots));

  it("reads the core's payload, its note as the notes", () => {
    const payload = readModelsPayload({
      activeModelId: "tiny",
      models: [{ id: "tiny", displayName: "Tiny", note: "Fastest", installed: true, installSource: "downloaded", providerId: "whisper" }],
      providers: [{ id: "qwen", runtime: { available: false, binary: { available: true, path: " /py " } } }],
    });
    expect(payload.activeProviderId).toBeNull();
    expect(payload.models[0].notes).toBe("Fastest");
    expect(payload.providers[0].runtime.binary).toEqual({ available: true, path: "/py" });
  });
});

describe("installFailureText", () => {
  it("says what happened and what to do for each kind of download failure", () => {
    const hex = "0123456789abcdef".repeat(4);
    const whisper = (last: string) => `Whisper model download failed after 3 attempts: ${last}`;
    const mismatch = "The downloaded file did not match. Try again.";
    const broke = "The download broke off before the whole file arrived. Check your internet connection and try again.";
    const unreachable = "Could not reach the server. Check your internet connection and try again.";
    const notThere = "The file was not found on the server (HTTP 404). Try again later, or check for an Orvix update.";
    const cases: Array<[string, string]> = [
      [whisper(`checksum mismatch: expected ${hex}, received ${hex}`), mismatch],
      ["The downloaded model archive does not match its SHA-256 digest.", mismatch],
      ["The downloaded binary archive does not match its SHA-256 digest.", mismatch],
      [whisper("unexpected download size: expected 1624555275, received 8190133"), "The server offered a file of the wrong size. Try again later."],
      [whisper("incomplete download: expected 1624555275, received 8190133"), broke],
      ["incomplete download: expected 31457280, received 65536", broke],
      [whisper("Recv failure: Connection reset by peer"), broke],
      [whisper("server returned HTTP 404 Not Found"), notThere],
      ["Failed to download model: 404 Not Found", notThere],
      ["Failed to download binary: 404 Not Found", notThere],
      [whisper("server returned HTTP 503 Service Unavailable"), "The server could not send the file (HTTP 503). Try again later."],
      ["Failed to download model: 403 Forbidden", "The server refused the download (HTTP 403). Try again later."],
      [whisper("Could not resolve host: huggingface.co"), unreachable],
      [whisper("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"), unreachable],
      [whisper("Connection timed out after 15001 milliseconds"), "The server stopped answering. Check your internet connection and try again."],
      [whisper("Operation too slow. Less than 1 bytes/sec transferred the last 1800 seconds"), "The server stopped answering. Check your internet connection and try again."],
      [whisper("SSL certificate problem: unable to get local issuer certificate"), "Could not make a secure connection to the server. Check your internet connection and try again."],
      [whisper("No space left on device (os error 28)"), "There is not enough free disk space for the download. Free some space and try again."],
    ];
    for (const [raw, shown] of cases) expect(installFailureText(raw), raw).toBe(shown);
  });

  it("leaves failures that are already sentences, or not about a download, as they are", () => {
    for (const raw of [
      "Install already in progress for this model",
      "Qwen setup is currently supported only on Apple Silicon Macs.",
      "Invalid response while downloading Parakeet runtime.",
      "Failed to extract the Parakeet archive: there is not enough free disk space. Free some space and try again.",
      "Unknown Whisper model: huge",
    ]) {
      expect(installFailureText(raw)).toBe(raw);
    }
  });
});
