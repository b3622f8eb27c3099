import { Shop, events } from "./client";
export async function misuse(): Promise<void> {
  await Shop.get(7);
  const item = await Shop.get("a");
  const price: string = item.price;
  item.size = "medium";
  await Shop.search("q");
  const n: number = await Shop.count(false);
  await Shop.nothing();
  events.shopItemAdded.on((it) => { const x: number = it.id; });
  await Shop.join(",", "a", 2);
  Shop.get = Shop.get;
}
