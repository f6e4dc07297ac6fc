#!/usr/bin/env node
// Fails when the page's start grows: the entry chunk, and every script the first screen (the
// main layout with a new, empty chat) needs, past their stated sizes in bytes. Sizes, not times,
// so the check holds on any machine.
//
//   node scripts/page-budget.mjs <distDir>
//
// The first screen's scripts are the entry chunk named by index.html, the chat page's chunk
// and every chunk those two import statically (what the page runs before the chat shows).

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

// Today's sizes plus a little room; raise them only with a reason in the commit.
export const kBudgets = {
  entry: 480_000,
  firstScreen: 565_000,
};

const kChatPagePrefix = "ChatPage-";

function staticImports(source) {
  // Rolldown writes a chunk's static imports as `from"./x.js"` and bare `import"./x.js"`.
  const found = new Set();
  for (const match of source.matchAll(
    /(?:from|import)\s*["']\.\/([\w.-]+\.js)["']/g,
  ))
    found.add(match[1]);
  return [...found];
}

/** Answers { entry, firstScreen, chunks } in bytes, or throws with what is missing. */
export function measure(distDir) {
  const assets = join(distDir, "assets");
  const html = readFileSync(join(distDir, "index.html"), "utf8");
  const entryMatch = html.match(
    /<script\s+type="module"[^>]*\ssrc="\/assets\/([\w.-]+\.js)"/,
  );
  if (!entryMatch)
    throw new Error("index.html names no module script under /assets/");
  const chatPage = readdirSync(assets).find(
    (name) => name.startsWith(kChatPagePrefix) && name.endsWith(".js"),
  );
  if (!chatPage)
    throw new Error(`no ${kChatPagePrefix}*.js chunk in ${assets}`);

  const sizes = new Map();
  const pending = [entryMatch[1], chatPage];
  while (pending.length > 0) {
    const name = pending.pop();
    if (sizes.has(name)) continue;
    const file = join(assets, name);
    if (!existsSync(file)) throw new Error(`${name} is imported but not built`);
    sizes.set(name, statSync(file).size);
    pending.push(...staticImports(readFileSync(file, "utf8")));
  }
  const entry = sizes.get(entryMatch[1]);
  const firstScreen = [...sizes.values()].reduce((sum, size) => sum + size, 0);
  return { entry, firstScreen, chunks: Object.fromEntries(sizes) };
}

/** Answers the lines of every budget that is exceeded (empty when all hold). */
export function overBudget(measured, budgets = kBudgets) {
  return Object.entries(budgets)
    .filter(([key, limit]) => measured[key] > limit)
    .map(
      ([key, limit]) =>
        `${key}: ${measured[key]} bytes, over its budget of ${limit} bytes`,
    );
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const distDir = process.argv[2];
  if (!distDir) {
    console.error("usage: node scripts/page-budget.mjs <distDir>");
    process.exit(2);
  }
  try {
    const measured = measure(distDir);
    const over = overBudget(measured);
    console.log(
      `entry chunk ${measured.entry} bytes (budget ${kBudgets.entry}); first screen's scripts ${measured.firstScreen} bytes (budget ${kBudgets.firstScreen}): ${Object.keys(measured.chunks).join(", ")}`,
    );
    for (const line of over) console.error(line);
    process.exit(over.length > 0 ? 1 : 0);
  } catch (error) {
    console.error(`page-budget: ${error.message}`);
    process.exit(2);
  }
}
