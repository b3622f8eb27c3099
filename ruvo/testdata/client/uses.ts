import { Shop, events, type Item, type Size } from "./client";
import type { Channel } from "ruvo-runtime";

export async function use(ch: Channel<Item>): Promise<string> {
  const item: Item = await Shop.get("a1");
  const size: Size = item.size === "small" ? "large" : "small";
  const note: string = item.note ?? "none";
  const list: Item[] = await Shop.search("q", 3);
  const count: number | null = await Shop.count(true);
  const legacy = await Shop.legacy();
  const code: string = legacy.code + legacy.parts.length;
  await Shop.watch(ch);
  await Shop.ping();
  const joined: string = await Shop.join(",", "a", "b");
  const off: () => void = events.shopItemAdded.on((it: Item) => it.tags?.push(it.id));
  events.shopClosed.on((n: number) => n + 1);
  const extra: unknown = item.extra;
  const taste: number = item.scores["taste"];
  const added: string = item.added;
  off();
  return [size, note, list.length, count, code, joined, extra, taste, added].join(" ");
}
