import { useEffect, useState } from 'preact/hooks';

// A value that changes many times a second and that a small part of the page shows: held outside the state of the
// component that receives it, so that a change re-renders only the components that use it.
export function liveValue(initial) {
  let value = initial;
  const watchers = new Set();
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const watch of watchers) watch(next);
    },
    watch(callback) {
      watchers.add(callback);
      return () => watchers.delete(callback);
    },
  };
}

export function useLiveValue(live) {
  const [value, setValue] = useState(live.get);
  useEffect(() => {
    const unwatch = live.watch(setValue);
    // A change between the render and this effect is not missed.
    setValue(live.get());
    return unwatch;
  }, [live]);
  return value;
}
