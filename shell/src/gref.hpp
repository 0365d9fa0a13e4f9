// Owned references to GLib objects that outlive one scope (members, return
// values); a local uses g_autoptr / g_autofree instead.
#pragma once

#include <glib-object.h>

#include <memory>

namespace orvantide {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

// One reference to a T, given back with `Release` when the owner goes.
template <typename T, auto Release = g_object_unref>
using GRef = std::unique_ptr<T, Releaser<Release>>;

// A new reference to a GObject the caller does not own.
template <typename T>
GRef<T> retain(T* object) {
  return GRef<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace orvantide
