// The object system: classes with declared attributes and methods, instances, and message
// sends. Attribute and method names are matched without regard to letter case.
//
// A class object is itself an object: its class-level attributes are its own, its class-level
// methods are sent to it, and `new` creates an instance and runs `init`. Class-level methods
// are reachable through any instance too. An attribute that a class does not declare is
// handed to its method getNoIVar (read) or setNoIVar (assignment) where it has them; without
// them the access raises an error naming the class and the attribute.
//
// Thread safety: a class object is built once (its class function takes the class-registration
// lock) and then only read, by any thread; an instance, and every Value that holds it, is used by
// one thread at a time, as is a Message.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firma/common/names.h"
#include "firma/common/value.h"

namespace fl {

using Args = std::span<const Value>;
class Class;
using ClassPtr = std::shared_ptr<Class>;

// A method body. `self` is the instance for instance methods and the class object for
// class-level methods.
using MethodBody = std::function<Value(Object& self, Args args)>;

enum class MethodLevel { kInstance, kClass };
enum class Visibility { kExported, kHidden };

struct AttributeDecl {
  std::string name;
  Visibility visibility = Visibility::kExported;
};

struct MethodDecl {
  std::string name;
  MethodLevel level = MethodLevel::kInstance;
  MethodBody body;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The class of an instance; a class object answers itself.
  virtual const Class& klass() const = 0;
  virtual bool IsClassObject() const = 0;

  // Reads an attribute; raises when there is none and no getNoIVar answers for it.
  Value Get(std::string_view name);
  // Assigns an attribute; raises when there is none and no setNoIVar takes it.
  void Set(std::string_view name, Value value);
  // Sends a message; raises when the object has no such method.
  Value Send(std::string_view name, Args args = {});

  // The object's own storage by slot, for the methods of its class (hidden attributes too).
  Value& Slot(size_t index) { return slots_[index]; }
  size_t SlotCount() const { return slots_.size(); }

 protected:
  Object() = default;
  std::vector<Value> slots_;
};

class Class final : public Object {
 public:
  // Use ClassBuilder.
  Class(std::string name, std::vector<AttributeDecl> attributes,
        std::vector<AttributeDecl> class_attributes, std::vector<MethodDecl> methods);

  const Class& klass() const override { return *this; }
  bool IsClassObject() const override { return true; }

  const std::string& name() const { return name_; }
  // Instance attributes, in declaration order, hidden ones included.
  const std::vector<AttributeDecl>& attributes() const { return attributes_; }
  const std::vector<AttributeDecl>& class_attributes() const { return class_attributes_; }
  const std::vector<MethodDecl>& methods() const { return methods_; }

  // Slot of an instance attribute, or -1. `outside` hides hidden attributes.
  int AttributeSlot(std::string_view name, bool outside = true) const;
  int ClassAttributeSlot(std::string_view name) const;
  const MethodDecl* FindMethod(std::string_view name) const;

  // Creates an instance, runs init with the arguments and returns the instance.
  Value New(Args args = {});

 private:
  std::string name_;
  std::vector<AttributeDecl> attributes_;
  std::vector<AttributeDecl> class_attributes_;
  std::vector<MethodDecl> methods_;
  NameIndex attribute_index_;
  NameIndex class_attribute_index_;
  NameIndex method_index_;
};

class Instance final : public Object {
 public:
  explicit Instance(ClassPtr cls);
  const Class& klass() const override { return *class_; }
  bool IsClassObject() const override { return false; }

 private:
  ClassPtr class_;
};

class ClassBuilder {
 public:
  explicit ClassBuilder(std::string name);
  ClassBuilder& Attribute(std::string name, Visibility visibility = Visibility::kExported);
  ClassBuilder& ClassAttribute(std::string name);
  ClassBuilder& Method(std::string name, MethodLevel level, MethodBody body);
  ClassPtr Build();

 private:
  std::string name_;
  std::vector<AttributeDecl> attributes_;
  std::vector<AttributeDecl> class_attributes_;
  std::vector<MethodDecl> methods_;
};

// The host's class-registration lock: class functions take it before they look at their
// cache, so that two callers never create a class twice.
std::recursive_mutex& ClassRegistrationLock();
// How many classes of this name were created in this process (diagnostics and tests).
int ClassesCreated(std::string_view name);

// Conveniences over Values that must hold an object; they raise a clear error otherwise.
Value GetAttr(const Value& target, std::string_view name);
void SetAttr(const Value& target, std::string_view name, Value value);
Value Send(const Value& target, std::string_view name, Args args = {});
inline Value Send(const Value& target, std::string_view name, std::initializer_list<Value> args) {
  return Send(target, name, Args(args.begin(), args.size()));
}

// A message sent again and again, as a scan sends one per record: the method is looked up by
// name at the first send to a class and called directly at every later send to that class, so
// a send in a loop hashes no name. Answers and raises exactly as Send does. Keep one per call
// site, for the length of the loop; it is not shared between threads.
class Message {
 public:
  explicit Message(std::string_view name) : name_(name) {}
  Value operator()(const Value& target, Args args = {});
  Value operator()(const Value& target, std::initializer_list<Value> args) {
    return (*this)(target, Args(args.begin(), args.size()));
  }

 private:
  std::string_view name_;
  // The class the method was found in, held so that its address cannot be reused meanwhile,
  // and whether it was sent to the class object or to an instance. A receiver is the class
  // object exactly when it is its own class, so one look at the receiver's class tells both.
  std::shared_ptr<const Object> class_;
  bool to_class_object_ = false;
  // A class-level method sent through an instance runs on the class object.
  bool run_on_class_ = false;
  const MethodBody* body_ = nullptr;
};

// The class name of an object Value, or the kind name for any other Value.
std::string DescribeKind(const Value& v);

}  // namespace fl
