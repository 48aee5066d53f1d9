// PhysicsDebugDraw.cpp: the world's debug drawing through the 2D primitives, in room units and the current draw
// colour (which it changes and leaves changed), and one instance's own outline.
#include "physics/PhysicsWorld.h"

#include <cmath>

#include "graphics/DrawState.h"

// Turns physics state into lines, triangles and ellipses for a debug view.
// CPhysicsWorld::DrawDebug translates script flags into library flags and lets the library call
// back the Draw methods, which divide by the world's scale to get from library units to room
// units. Particles and contact pairs are outside those callbacks, so they get their own loops
// afterwards. CPhysicsObject::DrawDebug stands apart: it walks one body's fixtures and joints,
// multiplies by a factor from its caller and sets no colour.
uint32_t Physics_LibraryColour(const b2Color& c) {
    const auto byte = [](float v) { return uint32_t(int(v * 256.0f)) & 0xFFu; };
    // Red lands in the lowest byte and blue in the third, so (0.5, 0.25, 0) becomes 0x004080.
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16;
}

void CPhysicsWorld::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    Draw_SetColour(Physics_LibraryColour(colour));
    for (int i = 0; i < count; i++) {
        const b2Vec2& a = v[i];
        // The modulo closes the outline: with 4 vertices the last edge runs from 3 back to 0.
        const b2Vec2& b = v[(i + 1) % count];
        Draw_Line(a.x / scale, a.y / scale, b.x / scale, b.y / scale);
    }
}

void CPhysicsWorld::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    Draw_SetColour(Physics_LibraryColour(colour));
    // A fan around vertex 0, which fills the shape because library polygons are convex: 5 vertices
    // give the triangles 0-1-2, 0-2-3 and 0-3-4, and fewer than 3 give none.
    for (int i = 1; i + 1 < count; i++)
        Draw_Triangle(v[0].x / scale, v[0].y / scale, v[i].x / scale, v[i].y / scale, v[i + 1].x / scale,
                      v[i + 1].y / scale, false);
}

void CPhysicsWorld::DrawCircle(const b2Vec2& c, float r, const b2Color& colour) {
    Draw_SetColour(Physics_LibraryColour(colour));
    Draw_Ellipse((c.x - r) / scale, (c.y - r) / scale, (c.x + r) / scale, (c.y + r) / scale, true);
}

// The unnamed parameter is the circle's axis. It is ignored, so a filled circle does not show its
// rotation.
void CPhysicsWorld::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) {
    Draw_SetColour(Physics_LibraryColour(colour));
    Draw_Ellipse((c.x - r) / scale, (c.y - r) / scale, (c.x + r) / scale, (c.y + r) / scale, false);
}

void CPhysicsWorld::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    Draw_SetColour(Physics_LibraryColour(colour));
    Draw_Line(p1.x / scale, p1.y / scale, p2.x / scale, p2.y / scale);
}

void CPhysicsWorld::DrawTransform(const b2Transform& xf) {
    const b2Vec2 p = xf.p;
    const float c = xf.q.c, s = xf.q.s;
    Draw_SetColour(0x0000FF);
    // The rotated x axis is (c, s) and the y axis below is (-s, c). Both are 0.4 library units
    // long, which a scale of 0.1 turns into 4 room units.
    Draw_Line(p.x / scale, p.y / scale, (p.x + 0.4f * c) / scale, (p.y + 0.4f * s) / scale);
    Draw_SetColour(0xFF0000);
    Draw_Line(p.x / scale, p.y / scale, (p.x - 0.4f * s) / scale, (p.y + 0.4f * c) / scale);
}

// The library marks the ends of two-sided edges with points; the outlines are enough here.
void CPhysicsWorld::DrawPoint(const b2Vec2&, float, const b2Color&) {}

void CPhysicsWorld::DrawDebug(int scriptFlags) {
    uint32 flags = 0;
    // Script bits and library bits are separate sets, so they are mapped one by one: a script
    // value of 5 asks for shapes and centres of mass, and its lowest bit also brings in the
    // particles below.
    if (scriptFlags & 1) flags |= b2Draw::e_shapeBit;
    if (scriptFlags & 2) flags |= b2Draw::e_jointBit;
    if (scriptFlags & 4) flags |= b2Draw::e_centerOfMassBit;
    if (scriptFlags & 8) flags |= b2Draw::e_aabbBit;
    SetFlags(flags);
    world->DebugDraw();
    SetFlags(0);
    if (scriptFlags & 1) DrawParticlesDebug();
    // The broad-phase pairs, which this library version no longer draws itself: a line between the centres of the
    // boxes of each pair of touching fixtures.
    if (scriptFlags & 64) {
        const b2Color colour(0.3f, 0.9f, 0.9f);
        for (b2Contact* c = world->GetContactList(); c; c = c->GetNext()) {
            // A contact is listed once the boxes overlap, and IsTouching is not asked, so a line
            // can join fixtures whose shapes are still apart. The child index picks the box of one
            // piece of a multi-part shape such as a chain.
            const b2Vec2 a = c->GetFixtureA()->GetAABB(c->GetChildIndexA()).GetCenter();
            const b2Vec2 b = c->GetFixtureB()->GetAABB(c->GetChildIndexB()).GetCenter();
            DrawSegment(a, b, colour);
        }
    }
}

void CPhysicsWorld::DrawParticlesDebug() {
    const CPhysicsParticleSystem& ps = *particles;
    const float r = ps.radius;
    for (int i = 0; i < ps.count; i++) {
        const ParticleColour c = ps.colour[size_t(i)];
        // Particles carry their own colour, packed in the same channel order with alpha added in
        // the top byte.
        Draw_SetColour(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24);
        const b2Vec2 p = ps.position[size_t(i)];
        Draw_Ellipse((p.x - r) / scale, (p.y - r) / scale, (p.x + r) / scale, (p.y + r) / scale, true);
    }
}

void CPhysicsObject::DrawDebug(float factor) {
    const b2Vec2 p = body->GetPosition();
    const float a = body->GetAngle();
    const float c = cosf(a), s = sinf(a);
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const float r = shape->m_radius;
            Draw_Ellipse((p.x - r) * factor, (p.y - r) * factor, (p.x + r) * factor, (p.y + r) * factor, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* poly = static_cast<const b2PolygonShape*>(shape);
            const int n = poly->m_count;
            for (int i = 0; i < n; i++) {
                const b2Vec2 u = poly->m_vertices[i], w = poly->m_vertices[(i + 1) % n];
                // Vertices are local to the body, so they are rotated by its angle, moved by its
                // position and only then multiplied. With p = (2, 3), a quarter turn and u = (1,
                // 0) the point is (2, 4), drawn at (20, 40) for a factor of 10.
                Draw_Line((p.x + u.x * c - u.y * s) * factor, (p.y + u.x * s + u.y * c) * factor,
                          (p.x + w.x * c - w.y * s) * factor, (p.y + w.x * s + w.y * c) * factor);
            }
        }
    }
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        const CPhysicsJoint* rec = PhysicsJoint_FindByLibraryJoint(e->joint);
        const int kind = rec ? rec->kind : 0;
        const b2Vec2 aa = e->joint->GetAnchorA(), ab = e->joint->GetAnchorB();
        if (kind == PHYSICS_JOINT_REVOLUTE) {
            const float x = aa.x * factor, y = aa.y * factor;
            // The 2 is added after the multiplication, so the cross keeps its size whatever the
            // factor is.
            Draw_Line(x - 2, y - 2, x + 2, y + 2);
            Draw_Line(x - 2, y + 2, x + 2, y - 2);
        } else if (kind == PHYSICS_JOINT_PRISMATIC) {
            Draw_Line(aa.x * factor, aa.y * factor, p.x * factor, p.y * factor);
        } else if (kind == PHYSICS_JOINT_DISTANCE) {
            Draw_Line(aa.x * factor, aa.y * factor, ab.x * factor, ab.y * factor);
        } else if (kind == PHYSICS_JOINT_PULLEY) {
            auto* j = static_cast<b2PulleyJoint*>(e->joint);
            const bool sideA = j->GetBodyA() == body;
            // This body may be either end of the pulley, so its own side is picked for the rope
            // line. The line between the two ground anchors is drawn from whichever body is asked.
            const b2Vec2 anchor = sideA ? aa : ab;
            const b2Vec2 ground = sideA ? j->GetGroundAnchorA() : j->GetGroundAnchorB();
            Draw_Line(anchor.x * factor, anchor.y * factor, ground.x * factor, ground.y * factor);
            Draw_Line(j->GetGroundAnchorA().x * factor, j->GetGroundAnchorA().y * factor,
                      j->GetGroundAnchorB().x * factor, j->GetGroundAnchorB().y * factor);
        }
    }
}
