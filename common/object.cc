/*
 * Carries out attribute access and method calls on objects whose classes are put together at run
 * time. A ClassBuilder collects declarations and Build turns them into a Class, which maps names
 * to slots and methods and is an object itself; New makes instances that hold one slot per
 * declared attribute. GetAttr, SetAttr and Send check that the target is an object and pass on to
 * its Get, Set or Send. A Message does the work of Send but remembers the last method it found, to
 * skip the lookup next time.
 */
#include "firma/common/object.h"

#include <map>

#include "firma/common/error.h"

namespace fl {

namespace {

constexpr std::string_view kGetNoIVar = "getNoIVar";
constexpr std::string_view kSetNoIVar = "setNoIVar";

std::mutex& CreationCountMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, int, std::less<>>& CreationCounts() {
  static std::map<std::string, int, std::less<>> counts;
  return counts;
}

// emplace keeps the first of two equal names, so a repeated declaration still takes a slot but
// cannot be reached by its name.
NameIndex IndexOf(const std::vector<AttributeDecl>& decls) {
  NameIndex index;
  for (size_t i = 0; i < decls.size(); ++i) index.emplace(decls[i].name, int(i));
  return index;
}

[[noreturn]] void RaiseNoMember(const Object& self, std::string_view what, std::string_view name) {
  Error e;
  e.kind = ErrorKind::kNotFound;
  e.operation = std::string(what);
  e.table = self.klass().name();
  e.column = std::string(name);
  e.description = self.klass().name() + " has no " + std::string(what) + " " + std::string(name);
  Raise(std::move(e));
}

Value CallMethod(Object& self, const MethodDecl& m, Args args) {
  if (m.level == MethodLevel::kClass && !self.IsClassObject()) {
    // Class-level methods run on the class object, also when sent through an instance.
    return m.body(const_cast<Class&>(self.klass()), args);
  }
  return m.body(self, args);
}

}  // namespace

// Looks in the instance's own slots, then in those of the class, and last asks the class's
// getNoIVar method, which receives the name as a string and whose result becomes the answer. For a
// class object only the middle step applies.
Value Object::Get(std::string_view name) {
  const Class& cls = klass();
  if (!IsClassObject()) {
    if (int slot = cls.AttributeSlot(name); slot >= 0) return slots_[slot];
  }
  if (int slot = cls.ClassAttributeSlot(name); slot >= 0) {
    return const_cast<Class&>(cls).Slot(slot);
  }
  if (!IsClassObject()) {
    // A hidden attribute is the class's own: from outside it does not exist, and it is never
    // handed on as an undeclared name.
    if (cls.AttributeSlot(name, /*outside=*/false) >= 0) RaiseNoMember(*this, "attribute", name);
    if (const MethodDecl* m = cls.FindMethod(kGetNoIVar)) {
      Value arg = Str(std::string(name));
      return CallMethod(*this, *m, Args(&arg, 1));
    }
  }
  RaiseNoMember(*this, "attribute", name);
}

// Searches in the same order as Get. setNoIVar receives the name and the value, and what it
// returns is dropped.
void Object::Set(std::string_view name, Value value) {
  const Class& cls = klass();
  if (!IsClassObject()) {
    if (int slot = cls.AttributeSlot(name); slot >= 0) {
      slots_[slot] = std::move(value);
      return;
    }
  }
  if (int slot = cls.ClassAttributeSlot(name); slot >= 0) {
    const_cast<Class&>(cls).Slot(slot) = std::move(value);
    return;
  }
  if (!IsClassObject()) {
    if (cls.AttributeSlot(name, /*outside=*/false) >= 0) RaiseNoMember(*this, "attribute", name);
    if (const MethodDecl* m = cls.FindMethod(kSetNoIVar)) {
      Value args[2] = {Str(std::string(name)), std::move(value)};
      CallMethod(*this, *m, Args(args, 2));
      return;
    }
  }
  RaiseNoMember(*this, "attribute", name);
}

// On a class object, new creates an instance before a method of that name is looked up, and an
// instance-level method counts as missing.
Value Object::Send(std::string_view name, Args args) {
  const Class& cls = klass();
  if (IsClassObject() && EqualsIgnoreCase(name, "new")) {
    return const_cast<Class&>(cls).New(args);
  }
  const MethodDecl* m = cls.FindMethod(name);
  if (m == nullptr || (IsClassObject() && m->level == MethodLevel::kInstance)) {
    RaiseNoMember(*this, "method", name);
  }
  return CallMethod(*this, *m, args);
}

Value Message::operator()(const Value& target, Args args) {
  if (target.IsObject()) {
    Object& self = *target.AsObject();
    const Class& cls = self.klass();
    // klass() of a class object gives that object itself, so equal addresses tell a message to the
    // class from one to an instance. The same name can end differently for the two, hence both
    // facts must match before the remembered method is used.
    const bool to_class_object = static_cast<const Object*>(&cls) == &self;
    if (class_.get() == &cls && to_class_object == to_class_object_) {
      return (*body_)(run_on_class_ ? const_cast<Class&>(cls) : self, args);
    }
    // `new` of a class object and every failure take the ordinary road below.
    if (!(to_class_object && EqualsIgnoreCase(name_, "new"))) {
      const MethodDecl* m = cls.FindMethod(name_);
      if (m != nullptr && !(to_class_object && m->level == MethodLevel::kInstance)) {
        // Holding the class keeps body_, which points into its methods, valid. It also keeps the
        // address from being reused by another class, which would make the comparison above match
        // wrongly.
        class_ = const_cast<Class&>(cls).shared_from_this();
        to_class_object_ = to_class_object;
        run_on_class_ = m->level == MethodLevel::kClass && !to_class_object;
        body_ = &m->body;
        return CallMethod(self, *m, args);
      }
    }
  }
  return Send(target, name_, args);
}

// The indexes read the members, as the parameters are already moved from, so each index must be
// declared after the list it is built from.
Class::Class(std::string name, std::vector<AttributeDecl> attributes,
             std::vector<AttributeDecl> class_attributes, std::vector<MethodDecl> methods)
    : name_(std::move(name)),
      attributes_(std::move(attributes)),
      class_attributes_(std::move(class_attributes)),
      methods_(std::move(methods)),
      attribute_index_(IndexOf(attributes_)),
      class_attribute_index_(IndexOf(class_attributes_)) {
  for (size_t i = 0; i < methods_.size(); ++i) method_index_.emplace(methods_[i].name, int(i));
  slots_.resize(class_attributes_.size());
  std::lock_guard lock(CreationCountMutex());
  ++CreationCounts()[name_];
}

// Gives -1 for an undeclared name and, when asked from outside, for a hidden one too. Get and Set
// ask again with outside false to tell the two apart.
int Class::AttributeSlot(std::string_view name, bool outside) const {
  auto it = attribute_index_.find(name);
  if (it == attribute_index_.end()) return -1;
  if (outside && attributes_[it->second].visibility == Visibility::kHidden) return -1;
  return it->second;
}

int Class::ClassAttributeSlot(std::string_view name) const {
  auto it = class_attribute_index_.find(name);
  return it == class_attribute_index_.end() ? -1 : it->second;
}

const MethodDecl* Class::FindMethod(std::string_view name) const {
  auto it = method_index_.find(name);
  return it == method_index_.end() ? nullptr : &methods_[it->second];
}

// shared_from_this needs the class to be held by a shared_ptr, as Build makes it. Without an init
// method the arguments are ignored; with one, its result is dropped and the instance is returned.
Value Class::New(Args args) {
  auto self = std::static_pointer_cast<Class>(shared_from_this());
  auto instance = std::make_shared<Instance>(self);
  if (const MethodDecl* init = FindMethod("init")) CallMethod(*instance, *init, args);
  return Value::OfObject(std::move(instance));
}

Instance::Instance(ClassPtr cls) : class_(std::move(cls)) {
  slots_.resize(class_->attributes().size());
}

ClassBuilder::ClassBuilder(std::string name) : name_(std::move(name)) {}

ClassBuilder& ClassBuilder::Attribute(std::string name, Visibility visibility) {
  attributes_.push_back({std::move(name), visibility});
  return *this;
}

ClassBuilder& ClassBuilder::ClassAttribute(std::string name) {
  class_attributes_.push_back({std::move(name), Visibility::kExported});
  return *this;
}

ClassBuilder& ClassBuilder::Method(std::string name, MethodLevel level, MethodBody body) {
  methods_.push_back({std::move(name), level, std::move(body)});
  return *this;
}

// Moves the collected parts out, so a builder serves for one class and must be filled anew before
// another Build.
ClassPtr ClassBuilder::Build() {
  return std::make_shared<Class>(std::move(name_), std::move(attributes_),
                                 std::move(class_attributes_), std::move(methods_));
}

std::recursive_mutex& ClassRegistrationLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Names are compared byte for byte here, so Error and error are counted apart, unlike in member
// lookup. Separately built classes of one name add up.
int ClassesCreated(std::string_view name) {
  std::lock_guard lock(CreationCountMutex());
  auto it = CreationCounts().find(name);
  return it == CreationCounts().end() ? 0 : it->second;
}

std::string DescribeKind(const Value& v) {
  if (v.IsObject()) return v.AsObject()->klass().name();
  return std::string(KindName(v.kind()));
}

namespace {

Object& ExpectObject(const Value& target, std::string_view what, std::string_view name) {
  if (!target.IsObject()) {
    Error e;
    e.operation = std::string(what);
    e.column = std::string(name);
    e.description = std::string(what) + " " + std::string(name) + ": expected object, got " +
                    std::string(KindName(target.kind()));
    Raise(std::move(e));
  }
  return *target.AsObject();
}

}  // namespace

Value GetAttr(const Value& target, std::string_view name) {
  return ExpectObject(target, "attribute", name).Get(name);
}

void SetAttr(const Value& target, std::string_view name, Value value) {
  ExpectObject(target, "attribute", name).Set(name, std::move(value));
}

Value Send(const Value& target, std::string_view name, Args args) {
  return ExpectObject(target, "method", name).Send(name, args);
}

}  // namespace fl
