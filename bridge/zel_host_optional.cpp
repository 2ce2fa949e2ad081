// Optional host operations: looked up once at run time and used when the
// host exports them, so that the library never imports them and loads in a
// host that provides only the host interface.  The lookup happens when the
// library is initialised, on the host's thread before others use it; later
// calls only read what it found.
#include "zel_bridge_internal.h"

#include <dlfcn.h>

namespace zel {
namespace {

using LiveQuery = int (*)(const HostObject *);
using AtomsQuery = int (*)(const HostClass *);
using FieldRead = HostError (*)(HostObject *, Symbol *, Atom *);

bool g_looked_up = false;
LiveQuery g_object_is_live = nullptr;
AtomsQuery g_class_accepts_atoms = nullptr;
FieldRead g_get_attribute_field = nullptr;

template <class F> F lookup(const char *name)
{
    void *p = dlsym(RTLD_DEFAULT, name);
    return reinterpret_cast<F>(p);
}

} // namespace

void look_up_host_operations()
{
    if (g_looked_up)
        return;
    g_object_is_live = lookup<LiveQuery>("host_object_is_live");
    g_class_accepts_atoms = lookup<AtomsQuery>("host_class_accepts_atoms");
    g_get_attribute_field = lookup<FieldRead>("host_get_attribute_field");
    g_looked_up = true;
}

bool object_is_live(const HostObject *o)
{
    if (!o)
        return false;
    look_up_host_operations();
    // A host that can tell is asked, and no memory behind an unknown pointer
    // is read; otherwise the marker word decides.
    if (g_object_is_live)
        return g_object_is_live(o) != 0;
    return o->o_magic == HOST_OBJECT_MAGIC;
}

bool class_takes_raw_words(const HostClass *c)
{
    if (!c)
        return false;
    // The library's own classes have constructors of raw words: a name and
    // a listing for a module; none for an engine, which has no atom form.
    if (c == lua_class || c == lua_module_class)
        return true;
    look_up_host_operations();
    return g_class_accepts_atoms && !g_class_accepts_atoms(c);
}

bool read_attribute_field(HostObject *o, Symbol *name, Atom *value)
{
    look_up_host_operations();
    // A host without the operation, or an attribute it reads by a getter,
    // takes the list form.
    return g_get_attribute_field && g_get_attribute_field(o, name, value) == HOST_ERR_NONE;
}

} // namespace zel
