// Opens a timeline with the trace engine of Chromium's DevTools, as its
// performance panel does, and checks what the panel then shows: the
// process named after the program, a row "thread N" for each thread, every
// event of the file in its thread's tree (the engine leaves out of the
// flame chart an event that ends past the one it began in), and the trace
// starting at the first event.
// Usage: node check-timeline.mjs TIMELINE
import fs from 'node:fs';
import * as Trace from '@paulirish/trace_engine';

// The engine measures layout with DOMRect, which node does not have.
globalThis.DOMRect ??= class DOMRect {
    constructor(x = 0, y = 0, width = 0, height = 0) {
        Object.assign(this, {x, y, width, height});
    }
};

const path = process.argv[2];
const file = JSON.parse(fs.readFileSync(path, 'utf8'));
const problems = [];

const model = Trace.TraceModel.Model.createWithAllHandlers();
await model.parse(file.traceEvents);
const {Meta, Renderer} = model.parsedTrace().data;

const complete = file.traceEvents.filter(event => event.ph === 'X');
const first = Math.min(...complete.map(event => event.ts));
if (Meta.traceBounds.min !== first)
    problems.push(`the trace starts at ${Meta.traceBounds.min}, its first event at ${first}`);

const pid = complete[0].pid;
const processName = Meta.processNames.get(pid)?.args?.name;
if (processName !== file.otherData.program)
    problems.push(`the process is named ${processName}, not ${file.otherData.program}`);

const threads = Renderer.processes.get(pid)?.threads ?? new Map();
for (const tid of new Set(complete.map(event => event.tid))) {
    const thread = threads.get(tid);
    const events = complete.filter(event => event.tid === tid).length;
    if (thread === undefined) {
        problems.push(`thread ${tid} has no row`);
        continue;
    }
    if (thread.name !== `thread ${tid}`)
        problems.push(`thread ${tid}'s row is named ${thread.name}`);
    const inTree = thread.entries.filter(entry => Renderer.entryToNode.has(entry)).length;
    if (thread.entries.length !== events || inTree !== events)
        problems.push(`thread ${tid}: ${inTree} of its ${events} events are in its tree`);
}

for (const problem of problems)
    console.error(`${path}: ${problem}`);
process.exit(problems.length === 0 ? 0 : 1);
