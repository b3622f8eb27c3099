// The runtime module the generated client imports, in a page: calls, events
// and channels over the bridge on window.ruvo. CommonJS, as tsc writes the
// client for the test's loader.
"use strict";
Object.defineProperty(exports, "__esModule", { value: true });
exports.call = (method, ...args) => window.ruvo.call(method, ...args);
exports.event = (name) => ({ on: (listener) => window.ruvo.on(name, listener) });
exports.channel = (listener) => window.ruvo.channel(listener);
