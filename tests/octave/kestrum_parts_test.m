% Cases of the model parts beyond the linear ones: quadratic and nonlinear
% constraints, SOS, piecewise-linear and nonlinear objectives, multiple
% objectives and every kind of general constraint.  Each model is solved
% to its known optimum; exits non-zero on the first failure.
1;
quiet = struct('OutputFlag', 0);
warning('off', 'kestrum:Deprecated');

function m = box(n, lb, ub)
  % n variables in [lb, ub] and no linear rows.
  m.A = sparse(0, n); m.lb = lb(:)'; m.ub = ub(:)';
end

function check_solve(name, m, expected, params)
  r = kestrum(m, params);
  ksm_check(strcmp(r.status, 'OPTIMAL'), '%s: status %s', name, r.status);
  ksm_check(abs(r.objval(1) - expected) <= 1e-6 * max(1, abs(expected)), ...
            '%s: objval %.9g, expected %g', name, r.objval(1), expected);
  ksm_check_feasible(m, r.x, 1e-6);
end

% Quadratic constraints, given as Qc or as triplets: x^2 + y^2 <= 2.
qc = box(2, [0 0], [10 10]); qc.obj = [-1 -1];
qc.quadcon = struct('Qc', speye(2), 'q', sparse(2, 1), 'rhs', 2, 'name', 'disc');
r = kestrum(qc, quiet);
ksm_check(abs(r.objval + 2) <= 1e-6 && norm(r.x - [1; 1]) <= 1e-5, 'quadcon: %g', r.objval);
ksm_check(isfield(r, 'qcslack') && numel(r.qcslack) == 1 && abs(r.qcslack) <= 1e-5, 'qcslack');
f = fieldnames(r);
ksm_check(find(strcmp(f, 'qcslack')) == find(strcmp(f, 'slack')) + 1, 'qcslack after slack');
tr = qc; tr.quadcon = struct('Qrow', [1 2], 'Qcol', [1 2], 'Qval', [1 1], 'q', [0 0], 'rhs', 2);
check_solve('quadcon triplets', tr, -2, quiet);
% A dense linear part: x^2 + y^2 - x <= 2 moves the optimum.
ql = tr; ql.quadcon.q = [-1 0];
r = kestrum(ql, quiet);
ksm_check(r.x(1)^2 + r.x(2)^2 - r.x(1) <= 2 + 1e-5 && r.objval < -2 - 1e-3, 'dense q');

% A nonlinear constraint: x^2 <= 4 as an expression tree.
nl = box(1, 0, 10); nl.obj = -1;
nl.nlcon = struct('opcode', [7 1], 'data', [0 1], 'parent', [0 1], 'rhs', 4, 'name', 'sq');
r = kestrum(nl, quiet);
ksm_check(abs(r.objval + 2) <= 1e-6, 'nlcon objval %g', r.objval);
ksm_check(isfield(r, 'nlcslack') && numel(r.nlcslack) == 1, 'nlcslack');

% SOS1: at most one of x1, x2 is nonzero.
sos = box(2, [0 0], [1 1]); sos.obj = [-1 -2];
sos.sos = struct('type', 1, 'index', [1 2]);
r = kestrum(sos, quiet);
ksm_check(abs(r.objval + 2) <= 1e-6 && abs(r.x(1)) <= 1e-9, 'sos objval %g', r.objval);
sosw = sos; sosw.sos.weight = [2 1];
check_solve('sos with weights', sosw, -2, quiet);

% A piecewise-linear objective: the V with its tip at x = 2.
pwl = box(1, 0, 4);
pwl.pwlobj = struct('var', 1, 'x', [0 2 4], 'y', [4 0 4]);
r = kestrum(pwl, quiet);
ksm_check(abs(r.objval) <= 1e-6 && abs(r.x - 2) <= 1e-6, 'pwlobj at %g', r.x);

% A nonlinear objective: x^2 on [1, 3].
nlo = box(1, 1, 3);
nlo.nlobj = struct('opcode', [7 1], 'data', [0 1], 'parent', [0 1]);
check_solve('nlobj', nlo, 1, quiet);

% Two objectives in priority order: x1 first, then x2 with x1 + x2 <= 1.
mo.A = sparse([1 1]); mo.rhs = 1; mo.ub = [1 1];
mo.multiobj(1).objn = [-1 0]; mo.multiobj(1).priority = 2; mo.multiobj(1).name = 'first';
mo.multiobj(2).objn = [0 -1]; mo.multiobj(2).priority = 1;
r = kestrum(mo, quiet);
ksm_check(strcmp(r.status, 'OPTIMAL'), 'multiobj status %s', r.status);
ksm_check(isequal(size(r.objval), [2 1]) && norm(r.objval - [-1; 0]) <= 1e-6, 'multiobj objval');
ksm_check(isequal(r.objnpass, [1; 2]), 'objnpass %s', mat2str(r.objnpass));
ksm_check(isequal(size(r.multiobj), [1 2]), 'two passes');
passfields = {'objpassnitercount'; 'objpassnmipgap'; 'objpassnnodecount'; 'objpassnobjbound'; ...
              'objpassnobjval'; 'objpassnopennodecount'; 'objpassnruntime'; 'objpassnstatus'; ...
              'objpassnwork'};
ksm_check(isequal(fieldnames(r.multiobj), passfields), 'pass fields');
ksm_check(ischar(r.multiobj(1).objpassnstatus) && abs(r.multiobj(1).objpassnobjval + 1) <= 1e-6 && ...
          abs(r.multiobj(2).objpassnobjval) <= 1e-6, 'pass objective values');
ksm_check(strcmp(r.multiobj(2).objpassnstatus, 'OPTIMAL'), 'last pass status %s', r.multiobj(2).objpassnstatus);
% The same two objectives blended by weight: only the sum counts.
mb = mo; mb.multiobj(1).priority = 1; mb.multiobj(1).weight = 1; mb.multiobj(2).weight = 3;
r = kestrum(mb, quiet);
ksm_check(abs(r.x(2) - 1) <= 1e-6, 'blended: x %s', mat2str(r.x'));
% A multi-objective MIP: every pool element has the vector of objective values.
mi = mo; mi.vtype = 'BB';
r = kestrum(mi, quiet);
ksm_check(isequal(size(r.pool(1).objval), [2 1]) && !isfield(r, 'poolobjbound'), 'multiobj pool');

% General constraints, one model per kind: (name, model, optimum).
g = {};
m = box(2, [-3 0], [-1 5]); m.obj = [0 1];
m.genconabs = struct('resvar', 2, 'argvar', 1);
g(end + 1, :) = {'abs', m, 1};
m = box(3, [0 0 -10], [1 1 10]); m.obj = [0 0 1];
m.genconmax = struct('resvar', 3, 'vars', [1 2], 'con', 2);
g(end + 1, :) = {'max with constant', m, 2};
m = box(3, [0 0 -10], [1 3 10]); m.obj = [0 0 -1];
m.genconmin = struct('resvar', 3, 'vars', [1 2]);
g(end + 1, :) = {'min', m, -1};
m = box(3, [0 0 0], [1 1 1]); m.obj = [1 1 -3]; m.vtype = 'BBB';
m.genconand = struct('resvar', 3, 'vars', [1 2]);
g(end + 1, :) = {'and', m, -1};
m = box(3, [0 0 0], [1 1 1]); m.obj = [1 1 -3]; m.vtype = 'BBB';
m.genconor = struct('resvar', 3, 'vars', [1 2]);
g(end + 1, :) = {'or', m, -2};
m = box(3, [1 2 0], [5 5 20]); m.obj = [0 0 1];
m.genconnorm = struct('resvar', 3, 'vars', [1 2], 'which', 1);
g(end + 1, :) = {'norm 1', m, 3};
m = box(3, [1 2 0], [5 5 20]); m.obj = [0 0 1];
m.genconnorm = struct('resvar', 3, 'vars', [1 2], 'which', Inf);
g(end + 1, :) = {'norm Inf', m, 2};
m = box(2, [0 0], [3 1]); m.obj = [-1 -5]; m.vtype = 'CB';
m.genconind = struct('binvar', 2, 'binval', 1, 'a', [1 0], 'sense', '<', 'rhs', 1);
g(end + 1, :) = {'indicator', m, -6};
m = box(2, [0 0], [3 1]); m.obj = [-1 -5]; m.vtype = 'CB';
m.genconind = struct('binvar', 2, 'binval', 1, 'a', sparse([1; 0]), 'rhs', 1);
g(end + 1, :) = {'indicator sparse', m, -6};
m = box(2, [0 -10], [2 10]); m.obj = [1 -1];
m.genconpwl = struct('xvar', 1, 'yvar', 2, 'xpts', [0 1 2], 'ypts', [0 2 2]);
g(end + 1, :) = {'pwl', m, -1};
m = box(2, [1 -10], [2 10]); m.obj = [0 1];
m.genconnl = struct('resvar', 2, 'opcode', [7 1], 'data', [0 1], 'parent', [0 1]);
g(end + 1, :) = {'nl', m, 1};
m = box(2, [1 -10], [2 10]); m.obj = [0 1];
m.genconpoly = struct('xvar', 1, 'yvar', 2, 'p', [1 0 0], 'funcpieces', 20);
g(end + 1, :) = {'poly', m, 1};
m = box(2, [1 -10], [2 10]); m.obj = [0 1];
m.genconpow = struct('xvar', 1, 'yvar', 2, 'a', 2);
g(end + 1, :) = {'pow', m, 1};
m = box(2, [0 -10], [2 10]); m.obj = [0 1];
m.genconexpa = struct('xvar', 1, 'yvar', 2, 'a', 2);
g(end + 1, :) = {'expa', m, 1};
m = box(2, [1 -10], [4 10]); m.obj = [0 -1];
m.genconloga = struct('xvar', 1, 'yvar', 2, 'a', 2, 'funcnonlinear', 1);
g(end + 1, :) = {'loga', m, -2};
m = box(2, [0 -10], [1 10]); m.obj = [0 1];
m.genconexp = struct('xvar', 1, 'yvar', 2);
g(end + 1, :) = {'exp', m, 1};
m = box(2, [1 -10], [3 10]); m.obj = [0 -1];
m.genconlog = struct('xvar', 1, 'yvar', 2, 'funcpiecelength', 0.001);
g(end + 1, :) = {'log', m, -log(3)};
m = box(2, [0 -10], [1 10]); m.obj = [0 1];
m.genconlogistic = struct('xvar', 1, 'yvar', 2);
g(end + 1, :) = {'logistic', m, 0.5};
for i = 1:rows(g)
  check_solve(g{i, 1}, g{i, 2}, g{i, 3}, quiet);
end

% One deprecation warning per function kind, whatever its element count.
warning('on', 'kestrum:Deprecated');
m = box(4, [1 -10 1 -10], [2 10 2 10]); m.obj = [0 1 0 1];
m.genconpoly = struct('xvar', {1, 3}, 'yvar', {2, 4}, 'p', {[1 0 0], [1 0 0]});
lastwarn('');
out = evalc('r = kestrum(m, quiet);');
ksm_check(abs(r.objval - 2) <= 1e-6, 'two poly objval %g', r.objval);
ksm_check(numel(strfind(out, '(POLY) is deprecated')) == 1, 'one POLY warning: %s', out);
m = box(2, [1 -10], [2 10]); m.obj = [0 1];
m.genconnl = struct('resvar', 2, 'opcode', [7 1], 'data', [0 1], 'parent', [0 1]);
lastwarn('');
r = kestrum(m, quiet);
[msg, id] = lastwarn();
ksm_check(strcmp(id, 'kestrum:Deprecated') && !isempty(strfind(msg, ...
          'Using general nonlinear constraints is deprecated. Please use nonlinear constraints instead.')), ...
          'nl warning %s', msg);
warning('off', 'kestrum:Deprecated');

% Faults of the new parts: identifier and message.
e = {};
m = qc; m.quadcon.Qrow = 1;
e(end + 1, :) = {m, 'model.quadcon(1).Qc defined, but one of Qrow, Qcol, Qval defined, too'};
m = tr; m.quadcon = rmfield(m.quadcon, 'Qval');
e(end + 1, :) = {m, 'model.quadcon(1) must define either Qc, or all of Qrow, Qcol, Qval'};
m = qc; m.quadcon = rmfield(m.quadcon, 'Qc');
e(end + 1, :) = {m, 'model.quadcon(1) must define either Qc, or all of Qrow, Qcol, Qval'};
m = tr; m.quadcon.Qval = [1 1 1];
e(end + 1, :) = {m, 'In model.quadcon(1) all of Qrow, Qcol and Qval must have the same length'};
m = tr; m.quadcon.Qrow = [1 3e9];
e(end + 1, :) = {m, 'In model.quadcon(1) all of Qrow, Qcol and Qval must be dense real vectors'};
m = qc; m.quadcon = rmfield(m.quadcon, 'rhs');
e(end + 1, :) = {m, 'model.quadcon must be a struct array with fields q, and rhs'};
m = qc; m.quadcon.q = [1 2 3];
e(end + 1, :) = {m, 'dense quadcon(1).q must be of length 2'};
m = nl; m.nlcon.opcode = []; m.nlcon.data = []; m.nlcon.parent = [];
e(end + 1, :) = {m, 'Error in model.nlcon(1): opcode is empty, an expression tree needs at least one node'};
m = nl; m.nlcon.data = 0;
e(end + 1, :) = {m, 'Error in model.nlcon(1): length of opcode, data differ 2/1'};
m = sos; m.sos.type = [1 2];
e(end + 1, :) = {m, 'model.sos(1).type must be a dense double scalar'};
m = sos; m.sos.weight = 1;
e(end + 1, :) = {m, 'model.sos(1).weight must be a dense double vector'};
m = sos; m.iissosforce = [1 1];
e(end + 1, :) = {m, 'Incorrect size(model.iissosforce)'};
m = qc; m.iisqconstrforce = [];
e(end + 1, :) = {m, 'Incorrect size(model.iisqconstrforce)'};
m = pwl; m.pwlobj.y = [1 2];
e(end + 1, :) = {m, 'model.pwlobj(1).y must be a dense double vector'};
m = pwl; m.pwlobj = rmfield(m.pwlobj, 'y');
e(end + 1, :) = {m, 'model.pwlobj must be a struct array with fields var, x, and y   '};
m = nlo; m.nlobj.parent = [];
e(end + 1, :) = {m, 'model.nlobj must be a scalar struct with non-empty fields opcode, data, and parent'};
m = mo; m.pwlobj = pwl.pwlobj;
e(end + 1, :) = {m, 'Both model.multiobj and model.pwlobj given'};
m = mo; m.Q = speye(2);
e(end + 1, :) = {m, 'Both model.multiobj and model.Q given'};
m = mo; m.multiobj(2).objn = 1;
e(end + 1, :) = {m, 'multiobj(2).objn not a vector of length 2'};
m = mo; m.multiobj(1).priority = 'a';
e(end + 1, :) = {m, 'multiobj(1).priority must be a double scalar'};
m = g{1, 2}; m.genconabs = rmfield(m.genconabs, 'argvar');
e(end + 1, :) = {m, 'model.genconabs must have fields resvar and argvar'};
m = g{2, 2}; m.genconmax = rmfield(m.genconmax, 'vars');
e(end + 1, :) = {m, 'model.genconmax must have fields resvar and vars'};
m = g{2, 2}; m.genconmax.resvar = [];
e(end + 1, :) = {m, 'genconmax(1).resvar must be a double scalar'};
m = g{2, 2}; m.genconmax.resvar = 3e9;
e(end + 1, :) = {m, 'genconmax(1).resvar must be a double scalar'};
m = g{2, 2}; m.genconmax.vars = {1};
e(end + 1, :) = {m, 'genconmax(1).vars must be a double vector'};
m = g{8, 2}; m.genconind.a = [1 0 0];
e(end + 1, :) = {m, 'dense genconind(1).a must be of length 2'};
m = g{8, 2}; m.genconind.a = sparse([1 0]);
e(end + 1, :) = {m, 'sparse genconind(1).a must have size 2-by-1'};
m = g{10, 2}; m.genconpwl.ypts = [0 2];
e(end + 1, :) = {m, 'Error in model.genconpwl(1): length of xpts, ypts differ 3/2'};
m = g{11, 2}; m.genconnl.parent = 0;
e(end + 1, :) = {m, 'Error in model.genconnl(1): length of opcode, parent differ 2/1'};
m = g{12, 2}; m.genconpoly = rmfield(m.genconpoly, 'p');
e(end + 1, :) = {m, '''model.genconpoly'' is missing field ''p'''};
m = g{13, 2}; m.genconpow = [];
e(end + 1, :) = {m, '''model.genconpow'' must be a non-empty struct array.'};
m = g{16, 2}; m.genconexp.funcpieces = 'x';
e(end + 1, :) = {m, 'genconexp(1).funcpieces must be a double scalar'};
for i = 1:rows(e)
  ksm_expect_error(@() kestrum(e{i, 1}, quiet), 'kestrum:BadInput', e{i, 2});
end

% The library rejects what the reader leaves unchecked.
m = sos; m.sos.index = [1 7];
ksm_expect_error(@() kestrum(m, quiet), 'kestrum:Error', 'Kestrum error');
disp('kestrum_parts_test passed');
