// Calls every method of the shop through the generated client and names
// what arrived: the type of each value, and a few values.
import { Shop, type Item } from "./client";
import { channel } from "ruvo-runtime";

function kind(v: unknown): string {
  return v === null ? "null" : Array.isArray(v) ? "array" : typeof v;
}

function fields(it: Item): string[] {
  return [kind(it.id), kind(it.price), kind(it.note), kind(it.tags), kind(it.tags?.[0]), it.size, kind(it.scores),
          kind(it.scores["taste"]), kind(it.added), kind(it.extra)];
}

export async function run(): Promise<string> {
  const out: string[] = fields(await Shop.get("a1"));
  const found: Item[] = await Shop.search("q", 2);
  out.push(kind(found), String(found.length), found[1].id);
  out.push(kind(await Shop.count(true)), kind(await Shop.count(false)));
  out.push(await Shop.join("-", "a", "b", "c"));
  const legacy = await Shop.legacy();
  out.push(kind(legacy.code), kind(legacy.parts), legacy.parts[0].id);
  let streamed: (v: Item) => void = () => {};
  const first = new Promise<Item>((resolve) => { streamed = resolve; });
  await Shop.watch(channel<Item>((v) => streamed(v)));
  out.push((await first).id);
  out.push(kind(await Shop.ping()));
  return out.join(",");
}
