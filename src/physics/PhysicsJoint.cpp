// PhysicsJoint.cpp: the joint table, joint creation and deletion, and the value selectors scripts read and write.
//
// The library has no rope joint: a rope is a distance joint with no lower length and the rope's length as its upper
// one, and no spring. Distance, wheel and weld springs are kept as scripts give them (frequency in hertz and damping
// ratio) and handed to the library as stiffness and damping.
#include "physics/PhysicsWorld.h"

#include <cmath>
#include <map>

#include "physics/PhysicsUnits.h"
#include "value/Error.h"

namespace {

// Gives scripts integer ids for library joints and translates the values they read and write.
// CPhysicsWorld::CreateJoint makes the library joint and its record, and this table owns the
// records while the library owns the joints. The record's kind decides which library type the
// joint is cast to, so it must match the definition the joint was made from. Spring settings live
// on the record, and ApplySpring has to follow a change to them or to a distance joint's length.
// Deletion goes through PhysicsJoint_Destroy, which keeps table and library in step.
std::map<int, CPhysicsJoint*> g_Joints;
// Clearing the table does not reset this, so an id a script still holds cannot come to mean a
// newer joint.
int g_JointCounter = 0; // ids are never reused

// The world whose scale and update speed the selectors use: the current room's, else the joint's own.
const CPhysicsWorld* ValueWorld(const CPhysicsJoint* j) {
    const CPhysicsWorld* w = Physics_CurrentWorld();
    // May still be null if the joint has no world either; GetValue then uses a scale of 1.
    return w ? w : j->world;
}

float InvDt(const CPhysicsWorld* w) { return w && w->updateSpeed != 0 ? 1.0f / float(w->updateSpeed) : 0.0f; }

void WakeBoth(b2Joint* j) {
    // The solver passes over sleeping bodies, so both are woken to let a motor change act.
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

} // namespace

CPhysicsJoint* PhysicsJoint_Find(int id) {
    auto it = g_Joints.find(id);
    return it == g_Joints.end() ? nullptr : it->second;
}

CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint) {
    // A search through the whole table, as it is keyed by id. Null means that the joint has no
    // record here.
    for (auto& [id, rec] : g_Joints)
        if (rec->joint == joint) return rec;
    return nullptr;
}

void PhysicsJoint_Destroy(CPhysicsJoint* rec) {
    // A gear joint keeps pointers to its two joints: it goes first.
    if (rec->joint) {
        // Destroying a gear erases its entry and so invalidates the loop's iterator, hence the
        // break and a fresh scan until no gear refers to this joint. If gear 3 links joints 1 and
        // 2, destroying 1 removes 3 first and then 1, while 2 stays.
        for (bool again = true; again;) {
            again = false;
            for (auto& [id, other] : g_Joints)
                if (other != rec && other->joint &&
                    (other->gearJoint1 == rec->joint || other->gearJoint2 == rec->joint)) {
                    PhysicsJoint_Destroy(other);
                    again = true;
                    break;
                }
        }
        // The library world is reached through a body of the joint, so the joint must still be
        // alive at this point.
        rec->joint->GetBodyA()->GetWorld()->DestroyJoint(rec->joint);
    }
    g_Joints.erase(rec->id);
    delete rec;
}

void PhysicsJoints_FreeMap() {
    // Frees the records alone. The library joints are not touched and go when their own world is
    // destroyed.
    for (auto& [id, rec] : g_Joints) delete rec;
    g_Joints.clear();
}

int CPhysicsWorld::CreateJoint(const b2JointDef& def, int kind) {
    def.bodyA->SetAwake(true);
    def.bodyB->SetAwake(true);
    auto* rec = new CPhysicsJoint();
    rec->world = this;
    rec->kind = kind;
    rec->joint = world->CreateJoint(&def);
    // Incremented before use, so the first id is 1 and 0 is not handed out.
    rec->id = ++g_JointCounter;
    g_Joints[rec->id] = rec;
    return rec->id;
}

bool CPhysicsWorld::DeleteJoint(int id) {
    CPhysicsJoint* rec = PhysicsJoint_Find(id);
    // An unknown id, such as one already deleted, is answered with false and no error.
    if (!rec) return false;
    PhysicsJoint_Destroy(rec);
    return true;
}

void CPhysicsJoint::ApplySpring() {
    float stiffness = 0, damping = 0;
    switch (kind) {
    case PHYSICS_JOINT_DISTANCE: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (frequency > 0) {
            // The library derives both numbers from the bodies' masses. For a mass of 2 against a
            // static body, 1 Hz and a ratio of 0.5 give a stiffness of about 79 and a damping of
            // about 12.6.
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
            // With a spring the limits are opened wide, or they would hold the length fixed and
            // the spring could not move.
            d->SetMinLength(0);
            d->SetMaxLength(b2_maxFloat);
        } else {
            // Without a spring the joint is a rigid rod, with both limits at its length. The upper
            // limit is opened first because the library clamps the lower one to it: going from
            // length 2 to 5, a lower limit of 5 would be cut to 2.
            d->SetMaxLength(b2_maxFloat);
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case PHYSICS_JOINT_WHEEL:
        b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
        break;
    case PHYSICS_JOINT_WELD:
        // A weld's spring is angular, so this works from the bodies' inertia and not their mass.
        b2AngularStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
        break;
    default: break;
    }
}

float CPhysicsJoint::GetValue(int selector) const {
    const CPhysicsWorld* w = ValueWorld(this);
    const float scale = w ? w->scale : 1.0f;
    switch (selector) {
    // Selectors 0 to 6 work for every kind and are answered before the kind is looked at. Anchors
    // are divided by the scale to give room units.
    case 0: return joint->GetAnchorA().x / scale;
    case 1: return joint->GetAnchorA().y / scale;
    case 2: return joint->GetAnchorB().x / scale;
    case 3: return joint->GetAnchorB().y / scale;
    case 4: return joint->GetReactionForce(InvDt(w)).x;
    case 5: return joint->GetReactionForce(InvDt(w)).y;
    case 6: return joint->GetReactionTorque(InvDt(w));
    default: break;
    }
    // The motor readings below go by the joint's own world, while the reactions above go by the
    // current room's if it has one.
    const float ownInvDt = InvDt(world);
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE: {
        auto* j = static_cast<b2RevoluteJoint*>(joint);
        switch (selector) {
        case 7: return j->GetMotorSpeed();
        case 8: return j->GetJointAngle();
        case 9: return j->GetMotorTorque(ownInvDt);
        case 10: return j->GetMaxMotorTorque();
        // The library keeps angle limits in radians; scripts see degrees, and SetValue converts
        // the other way.
        case 19: return Physics_RadiansToDegrees(j->GetLowerLimit());
        case 20: return Physics_RadiansToDegrees(j->GetUpperLimit());
        case 21: return j->IsLimitEnabled() ? 1.0f : 0.0f;
        // A selector that does not apply to the kind reads as 0, with no error; the other kinds do
        // the same.
        default: return 0;
        }
    }
    case PHYSICS_JOINT_PRISMATIC: {
        auto* j = static_cast<b2PrismaticJoint*>(joint);
        switch (selector) {
        case 7: return j->GetMotorSpeed();
        case 11: return j->GetJointTranslation() / scale;
        case 12: return j->GetJointSpeed();
        case 13: return j->GetMotorForce(ownInvDt);
        case 14: return j->GetMaxMotorForce();
        default: return 0;
        }
    }
    case PHYSICS_JOINT_WHEEL: {
        auto* j = static_cast<b2WheelJoint*>(joint);
        switch (selector) {
        case 7: return j->GetMotorSpeed();
        case 9: return j->GetMotorTorque(ownInvDt);
        case 10: return j->GetMaxMotorTorque();
        case 11: return j->GetJointTranslation() / scale;
        case 12: return j->GetJointLinearSpeed();
        // Read from the record, because the library holds just the stiffness and damping worked
        // out from the pair.
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0;
        }
    }
    case PHYSICS_JOINT_DISTANCE:
        switch (selector) {
        case 15: return static_cast<b2DistanceJoint*>(joint)->GetLength() / scale;
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0;
        }
    case PHYSICS_JOINT_PULLEY:
        switch (selector) {
        case 15: return static_cast<b2PulleyJoint*>(joint)->GetLengthA() / scale;
        case 16: return static_cast<b2PulleyJoint*>(joint)->GetLengthB() / scale;
        default: return 0;
        }
    case PHYSICS_JOINT_WELD:
        switch (selector) {
        case 8: return static_cast<b2WeldJoint*>(joint)->GetReferenceAngle();
        case 17: return dampingRatio;
        case 18: return frequency;
        default: return 0;
        }
    // A rope is a distance joint underneath, so its length is that joint's upper limit.
    case PHYSICS_JOINT_ROPE: return selector == 22 ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() / scale : 0;
    case PHYSICS_JOINT_FRICTION:
        if (selector == 23) return static_cast<b2FrictionJoint*>(joint)->GetMaxTorque();
        return selector == 24 ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0;
    default: return 0;
    }
}

void CPhysicsJoint::SetValue(int selector, float value) {
    if (!Physics_CheckFinite("physics_joint_set_value", {value})) return;
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE: {
        auto* j = static_cast<b2RevoluteJoint*>(joint);
        if (selector == 7) {
            WakeBoth(joint);
            j->SetMotorSpeed(value);
        } else if (selector == 10) {
            j->SetMaxMotorTorque(value);
        } else if (selector == 19 || selector == 20) {
            // One limit is set at a time and checked against the other as it stands. With limits
            // of 0 and 45, a lower limit of 60 is refused and nothing changes, so to move to 60
            // and 90 the upper one has to be set first.
            const float lower = selector == 19 ? Physics_DegreesToRadians(value) : j->GetLowerLimit();
            const float upper = selector == 20 ? Physics_DegreesToRadians(value) : j->GetUpperLimit();
            if (!(lower <= upper)) {
                Runtime_Error("physics_joint_set_value: the lower angle limit (%g) is above the upper one (%g)",
                              double(Physics_RadiansToDegrees(lower)), double(Physics_RadiansToDegrees(upper)));
                return;
            }
            j->SetLimits(lower, upper);
        } else if (selector == 21) {
            j->EnableLimit(value > 0.5f);
        }
        break;
    }
    case PHYSICS_JOINT_PRISMATIC: {
        auto* j = static_cast<b2PrismaticJoint*>(joint);
        if (selector == 7) {
            WakeBoth(joint);
            j->SetMotorSpeed(value);
        } else if (selector == 14) {
            j->SetMaxMotorForce(value);
        }
        break;
    }
    case PHYSICS_JOINT_WHEEL: {
        auto* j = static_cast<b2WheelJoint*>(joint);
        if (selector == 7) {
            WakeBoth(joint);
            j->SetMotorSpeed(value);
        } else if (selector == 10) {
            j->SetMaxMotorTorque(value);
        } else if (selector == 17 || selector == 18) {
            (selector == 17 ? dampingRatio : frequency) = value;
            // Stiffness and damping both depend on the frequency, so the pair is worked out again
            // whichever of the two was written.
            ApplySpring();
        }
        break;
    }
    case PHYSICS_JOINT_DISTANCE:
        if (selector == 15) {
            static_cast<b2DistanceJoint*>(joint)->SetLength(value);
            // A joint without a spring has its limits pinned to the old length, and this moves
            // them to the new one.
            ApplySpring();
        } else if (selector == 17 || selector == 18) {
            (selector == 17 ? dampingRatio : frequency) = value;
            ApplySpring();
        }
        break;
    case PHYSICS_JOINT_WELD:
        if (selector == 17 || selector == 18) {
            (selector == 17 ? dampingRatio : frequency) = value;
            ApplySpring();
        }
        break;
    case PHYSICS_JOINT_ROPE:
        if (selector == 22) static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
        break;
    case PHYSICS_JOINT_FRICTION:
        // The library requires both maxima to be 0 or more, so a negative one is reported and the
        // old value stays.
        if ((selector == 23 || selector == 24) && value < 0) {
            Runtime_Error("physics_joint_set_value: the maximum %s of a friction joint (%g) is below 0",
                          selector == 23 ? "torque" : "force", double(value));
            return;
        }
        if (selector == 23)
            static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(value);
        else if (selector == 24)
            static_cast<b2FrictionJoint*>(joint)->SetMaxForce(value);
        break;
    default: break;
    }
}

void CPhysicsJoint::EnableMotor(bool on) {
    // Of the joint kinds, just these three have a motor; for the others the call does nothing and
    // reports nothing.
    switch (kind) {
    case PHYSICS_JOINT_REVOLUTE:
        WakeBoth(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_PRISMATIC:
        WakeBoth(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_WHEEL:
        WakeBoth(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        break;
    default: break;
    }
}
